import { memo, useEffect, useLayoutEffect, useMemo, useReducer, useRef, useState } from 'react'
import { flushSync } from 'react-dom'
import { CollectorPrompt } from '../collectorPrompt'
import { ResultLayout } from '../resultLayout'
import { type CategoryGroup, summarize } from '../resultSummary'
import type { CheckResult } from '../types'
import { OVERSCAN_PX, SlotTable } from '../windowing'
import { ResultCard } from './ResultCard'

const hasDetails = (r: CheckResult) => typeof r.details === 'string' && r.details !== ''

/** Scrolling by less than this redraws nothing: the drawn part reaches OVERSCAN_PX beyond the view. */
const SCROLL_STEP_PX = 100

/** The window's visible part, from the top of the first section, in steps of SCROLL_STEP_PX. */
interface Band {
  top: number
  height: number
}

const Section = memo(function Section({
  group,
  layout,
  start,
  end,
  above,
  below,
  memory,
  keys,
}: {
  group: CategoryGroup
  layout: ResultLayout
  start: number
  end: number
  above: number
  below: number
  memory: Map<string, boolean>
  /** The element key of each drawn card, cards [start, end) in order (see SlotTable). */
  keys: readonly number[]
}) {
  const cards = []
  for (let i = start; i < end; i++) {
    const item = layout.cards[i]
    cards.push(<ResultCard key={keys[i - start]} result={item.result} memory={memory} memoryKey={item.key} />)
  }
  // The frame draws the section's shadow (see .category-frame in styles.css).
  return (
    <div className="category-frame">
      <div className={group.hasIssues ? 'category-section has-issues' : 'category-section'}>
        <div className="category-header">
          <span className="category-name">{group.category}</span>
          <span className="category-count">
            {group.failCount > 0 && <span className="issue-badge">{group.failCount} 项异常</span>}
            {group.items.length} 项
          </span>
        </div>
        {above > 0 && <div className="list-spacer" style={{ height: above }} />}
        {cards}
        {below > 0 && <div className="list-spacer" style={{ height: below }} />}
      </div>
    </div>
  )
})

/**
 * The counters and the sections of the results. Only the sections and cards in and near the window's
 * visible part are drawn, between empty boxes as tall as what is left out, so 100,000 results cost the
 * document what a screenful does. Drawn cards are measured (also when opened or closed) and keep their
 * height; whether a card is open is kept across it being dropped and drawn again. Scrolling refills the
 * drawn card elements with the cards that come into view rather than making new ones (see SlotTable).
 */
export function ResultPanel({ results }: { results: CheckResult[] }) {
  const summary = useMemo(() => summarize(results), [results])
  // Which cards are open, kept across the cards being dropped and drawn again; new for every result list.
  const memory = useMemo(() => new Map<string, boolean>(), [results])
  const layout = useMemo(
    () =>
      new ResultLayout(
        summary.groups,
        (c) => hasDetails(c.result) && (memory.get(c.key) ?? c.result.status === 'fail'),
      ),
    [summary, memory],
  )
  const list = useRef<HTMLDivElement>(null)
  const [band, setBand] = useState<Band>(() => ({ top: 0, height: window.innerHeight }))
  const [, relayout] = useReducer((n: number) => n + 1, 0)
  // The cards and section heads drawn, in document order, and what each drawn element stands for.
  const drawn = useRef<{ cards: number[]; groups: number[] }>({ cards: [], groups: [] })
  const standsFor = useRef(new Map<Element, { card: boolean; index: number }>())
  const resizes = useRef<ResizeObserver | null>(null)
  const slots = useRef(new SlotTable())

  const measure = (el: Element, what: { card: boolean; index: number }): boolean => {
    const height = el.getBoundingClientRect().height
    return what.card
      ? layout.measureCard(what.index, height, el.querySelector('.result-details') !== null)
      : layout.measureHeader(what.index, height)
  }

  // Follows the window's scrolling and size.
  useLayoutEffect(() => {
    // Lets the script garbage collector free what the redraws of a walk left, once the walk pauses.
    const prompt = new CollectorPrompt()
    const follow = () => {
      const el = list.current
      if (!el) return
      const top = Math.floor(-el.getBoundingClientRect().top / SCROLL_STEP_PX) * SCROLL_STEP_PX
      const height = window.innerHeight
      setBand((b) => (b.top === top && b.height === height ? b : { top, height }))
    }
    follow()
    // Drawn at once, before the frame of the scroll is painted, not after it as a scroll's updates are.
    // Every scroll tells the prompt that the walk goes on, also one within the band that redraws nothing.
    const onScroll = () => {
      prompt.scrolled()
      flushSync(follow)
    }
    window.addEventListener('scroll', onScroll, { passive: true })
    window.addEventListener('resize', onScroll)
    return () => {
      window.removeEventListener('scroll', onScroll)
      window.removeEventListener('resize', onScroll)
      prompt.dispose()
    }
  }, [])

  // Cards opened or closed, and text wrapping anew in a resized window, change heights after a draw.
  useEffect(() => {
    if (typeof ResizeObserver === 'undefined') return
    const observer = new ResizeObserver((entries) => {
      let changed = false
      for (const e of entries) {
        const what = standsFor.current.get(e.target)
        if (what) changed = measure(e.target, what) || changed
      }
      if (changed) relayout()
    })
    resizes.current = observer
    return () => observer.disconnect()
  }, [layout])

  // Measures what was drawn, before it is shown: the empty boxes are set right in the same frame.
  useLayoutEffect(() => {
    const el = list.current
    if (!el) return
    const map = standsFor.current
    map.clear()
    resizes.current?.disconnect()
    let changed = false
    const cards = el.getElementsByClassName('result-card')
    const heads = el.getElementsByClassName('category-header')
    const add = (e: Element, what: { card: boolean; index: number }) => {
      map.set(e, what)
      changed = measure(e, what) || changed
      resizes.current?.observe(e)
    }
    for (let k = 0; k < cards.length; k++) add(cards[k], { card: true, index: drawn.current.cards[k] })
    for (let k = 0; k < heads.length; k++) add(heads[k], { card: false, index: drawn.current.groups[k] })
    if (changed) relayout()
  })

  if (results.length === 0) return null
  const selection = layout.select(band.top - OVERSCAN_PX, band.top + band.height + OVERSCAN_PX)
  const drawnCards: number[] = []
  const drawnGroups: number[] = []
  for (const s of selection.sections) {
    drawnGroups.push(s.group)
    for (let i = s.start; i < s.end; i++) drawnCards.push(i)
  }
  drawn.current = { cards: drawnCards, groups: drawnGroups }
  const keys = slots.current.assign(drawnCards)
  let keyAt = 0
  return (
    <div className="result-panel">
      <div className="result-summary">
        <span className="stat-item stat-pass">✅ 通过 {summary.pass}</span>
        <span className="stat-item stat-fail">❌ 异常 {summary.fail}</span>
        <span className="stat-item stat-error">⚠️ 错误 {summary.error}</span>
        <span className="stat-item stat-info">ℹ️ 信息 {summary.info}</span>
      </div>
      <div ref={list}>
        {selection.before > 0 && <div className="list-spacer" style={{ height: selection.before }} />}
        {selection.sections.map((s) => (
          <Section
            key={summary.groups[s.group].category}
            group={summary.groups[s.group]}
            layout={layout}
            start={s.start}
            end={s.end}
            above={s.above}
            below={s.below}
            memory={memory}
            keys={keys.slice(keyAt, (keyAt += s.end - s.start))}
          />
        ))}
        {selection.after > 0 && <div className="list-spacer" style={{ height: selection.after }} />}
      </div>
    </div>
  )
}
