// The results as the panel shows them: the counters and the category groups, with the order of the
// cards in each group. Pure data, shared by the panel and its layout.
import { categoryKey } from './icons'
import type { CheckResult } from './types'

/** A result with a key that stays unique when two results share an `id`. */
export interface KeyedResult {
  key: string
  result: CheckResult
}

export interface CategoryGroup {
  category: string
  items: KeyedResult[]
  failCount: number
  hasIssues: boolean
}

export interface ResultSummary {
  pass: number
  fail: number
  error: number
  info: number
  groups: CategoryGroup[]
}

/** The place of a card in its group: failures, errors, then passes and any other status, infos last. */
function cardRank(status: string): number {
  switch (status) {
    case 'fail':
      return 0
    case 'error':
      return 1
    case 'info':
      return 3
    default:
      return 2
  }
}

/**
 * Counters and category groups: known categories in their fixed order, others by first appearance; in
 * each group the cards by rank, equal ranks in list order. One pass over the list: each group keeps one
 * bucket per rank, joined at the end, so 100,000 results cost no sort.
 */
export function summarize(results: readonly CheckResult[]): ResultSummary {
  const byCategory = new Map<string, KeyedResult[][]>()
  let pass = 0
  let fail = 0
  let error = 0
  let info = 0
  for (let index = 0; index < results.length; index++) {
    const result = results[index]
    const status = result.status
    if (status === 'pass') pass++
    else if (status === 'fail') fail++
    else if (status === 'error') error++
    else if (status === 'info') info++
    let buckets = byCategory.get(result.category)
    if (!buckets) {
      buckets = [[], [], [], []]
      byCategory.set(result.category, buckets)
    }
    buckets[cardRank(status)].push({ key: `${index}:${result.id}`, result })
  }
  const groups: CategoryGroup[] = []
  for (const [category, [failed, errored, passed, infos]] of byCategory) {
    groups.push({
      category,
      items: failed.concat(errored, passed, infos),
      failCount: failed.length,
      hasIssues: failed.length + errored.length > 0,
    })
  }
  // Array.prototype.sort is stable: unknown categories keep their order of first appearance.
  groups.sort((a, b) => categoryKey(a.category) - categoryKey(b.category))
  return { pass, fail, error, info, groups }
}
