import { memo, useMemo } from 'react'
import { categoryKey } from '../icons'
import type { CheckResult } from '../types'
import { LazyBlock } from './LazyBlock'
import { ResultCard } from './ResultCard'

/** Cards per block; blocks far from the window's visible part are not drawn (see LazyBlock). */
export const CARD_BLOCK = 100
/** The first cards of the panel are drawn at once, before the blocks' observer first reports. */
const EAGER_CARDS = 200
const CARD_HEIGHT_PX = 41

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

interface CardBlockProps {
  items: readonly KeyedResult[]
  eager: boolean
  memory: Map<string, boolean>
}

const CardBlock = memo(function CardBlock({ items, eager, memory }: CardBlockProps) {
  return (
    <LazyBlock
      className="result-block"
      eager={eager}
      estimatedHeight={items.length * CARD_HEIGHT_PX}
      render={() =>
        items.map((item) => <ResultCard key={item.key} result={item.result} memory={memory} memoryKey={item.key} />)
      }
    />
  )
})

/** A group's cards in blocks of CARD_BLOCK; `before` counts the cards of the groups above. */
function blocksOf(items: readonly KeyedResult[], before: number) {
  const blocks: { key: number; items: readonly KeyedResult[]; eager: boolean }[] = []
  for (let at = 0; at < items.length; at += CARD_BLOCK) {
    blocks.push({ key: at, items: items.slice(at, at + CARD_BLOCK), eager: before + at < EAGER_CARDS })
  }
  return blocks
}

export function ResultPanel({ results }: { results: CheckResult[] }) {
  const summary = useMemo(() => summarize(results), [results])
  const blocks = useMemo(() => {
    let before = 0
    return summary.groups.map((g) => {
      const b = blocksOf(g.items, before)
      before += g.items.length
      return b
    })
  }, [summary])
  // Which cards are open, kept across the blocks being dropped and drawn again; new for every result list.
  const memory = useMemo(() => new Map<string, boolean>(), [results])
  if (results.length === 0) return null
  return (
    <div className="result-panel">
      <div className="result-summary">
        <span className="stat-item stat-pass">✅ 通过 {summary.pass}</span>
        <span className="stat-item stat-fail">❌ 异常 {summary.fail}</span>
        <span className="stat-item stat-error">⚠️ 错误 {summary.error}</span>
        <span className="stat-item stat-info">ℹ️ 信息 {summary.info}</span>
      </div>
      {summary.groups.map((g, gi) => (
        <div key={g.category} className={g.hasIssues ? 'category-section has-issues' : 'category-section'}>
          <div className="category-header">
            <span className="category-name">{g.category}</span>
            <span className="category-count">
              {g.failCount > 0 && <span className="issue-badge">{g.failCount} 项异常</span>}
              {g.items.length} 项
            </span>
          </div>
          {blocks[gi].map((b) => (
            <CardBlock key={b.key} items={b.items} eager={b.eager} memory={memory} />
          ))}
        </div>
      ))}
    </div>
  )
}
