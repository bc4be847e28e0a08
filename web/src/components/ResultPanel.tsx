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

const countStatus = (results: readonly CheckResult[], status: string) =>
  results.reduce((n, r) => (r.status === status ? n + 1 : n), 0)

/** Counters and category groups: known categories in their fixed order, others by first appearance. */
export function summarize(results: readonly CheckResult[]): ResultSummary {
  const byCategory = new Map<string, KeyedResult[]>()
  results.forEach((result, index) => {
    let items = byCategory.get(result.category)
    if (!items) {
      items = []
      byCategory.set(result.category, items)
    }
    items.push({ key: `${index}:${result.id}`, result })
  })
  const groups: CategoryGroup[] = [...byCategory.entries()]
    .map(([category, items]) => ({
      category,
      // Array.prototype.sort is stable: equal ranks keep list order.
      items: items.slice().sort((a, b) => cardRank(a.result.status) - cardRank(b.result.status)),
      failCount: countStatus(
        items.map((i) => i.result),
        'fail',
      ),
      hasIssues: items.some((i) => i.result.status === 'fail' || i.result.status === 'error'),
    }))
    .sort((a, b) => categoryKey(a.category) - categoryKey(b.category))
  return {
    pass: countStatus(results, 'pass'),
    fail: countStatus(results, 'fail'),
    error: countStatus(results, 'error'),
    info: countStatus(results, 'info'),
    groups,
  }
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
