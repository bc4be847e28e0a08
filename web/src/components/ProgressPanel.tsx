import { memo, useLayoutEffect, useReducer, useRef, useState } from 'react'
import { flushSync } from 'react-dom'
import { CHUNK_SIZE, type ProgressRow, type ProgressRows } from '../progressRows'
import type { ScanProgress } from '../types'
import { entryAt, GrowingHeightTable, OVERSCAN_PX } from '../windowing'

/** The height of a row until drawn rows have been measured (one line). */
const ROW_HEIGHT_PX = 31
/** The panel's inner spacing above and below its rows, and its greatest height (see the style sheet). */
const PANEL_PADDING_PX = 8
const PANEL_MAX_HEIGHT_PX = 300
/** Rounds of bringing the newest row into view in one frame: rows drawn at the bottom may be taller than thought. */
const PIN_ROUNDS = 3

export interface ProgressPanelProps {
  progress: ScanProgress | null
  rows: ProgressRows
}

const Row = memo(function Row({ row }: { row: ProgressRow }) {
  return (
    <div className="progress-item">
      <span className="progress-icon">{row.icon}</span>
      <span className="progress-name">{row.name}</span>
      <span className="progress-msg">{row.msg}</span>
    </div>
  )
})

const rowAt = (rows: ProgressRows, i: number) => rows.chunks[Math.floor(i / CHUNK_SIZE)][i % CHUNK_SIZE]

/** The panel's scroll position as last seen, and the number of rows it was last brought to the newest for. */
interface View {
  top: number
  height: number
  count: number
}

/**
 * The live list of the running scan: one row per item name, newest at the bottom. Only the rows in and
 * near the panel's visible part are drawn, between two empty boxes as tall as the rows left out. A long
 * name wraps and makes its row taller: every drawn row is measured and keeps its height, the rows never
 * drawn count one line each.
 */
export function ProgressPanel({ progress, rows }: ProgressPanelProps) {
  const panel = useRef<HTMLDivElement>(null)
  const visible = progress !== null && rows.count > 0
  const heights = useRef<GrowingHeightTable | null>(null)
  if (heights.current === null || rows.count < heights.current.count) heights.current = new GrowingHeightTable(ROW_HEIGHT_PX)
  const table = heights.current
  table.grow(rows.count)
  const estimated = useRef(false)
  const [view, setView] = useState<View>({ top: 0, height: PANEL_MAX_HEIGHT_PX, count: 0 })
  const [, relayout] = useReducer((n: number) => n + 1, 0)
  // What the last render drew: its first row; and the row at the top of the view, with that row's offset then.
  const drawnFrom = useRef(0)
  const anchor = useRef({ row: 0, offset: 0 })

  // The rows are drawn where the panel is scrolled to now, also when new rows have come: the panel is
  // brought to the newest in the next frame (below), which draws the rows there before that frame shows.
  const tops = table.tops
  const band = view.top - PANEL_PADDING_PX
  const start = entryAt(tops, 0, rows.count, band - OVERSCAN_PX)
  const end = Math.min(rows.count, entryAt(tops, 0, rows.count, band + view.height + OVERSCAN_PX) + 1)

  /** Measures the drawn rows; answers whether a height changed. The first rows set the height of the others. */
  const measureDrawn = (): boolean => {
    const el = panel.current
    if (!el) return false
    const items = el.getElementsByClassName('progress-item')
    let changed = false
    let lowest = Infinity
    for (let k = 0; k < items.length; k++) {
      const h = items[k].getBoundingClientRect().height
      lowest = Math.min(lowest, h)
      changed = table.measure(drawnFrom.current + k, h) || changed
    }
    // The lowest row, as a name too long for one line makes its row taller than the others.
    if (!estimated.current && lowest > 0 && lowest < Infinity) {
      estimated.current = true
      changed = table.setEstimate(lowest) || changed
    }
    return changed
  }

  // After a draw (a scroll, a row replaced, a resize), before it is shown: rows drawn for the first time
  // above the row at the top of the view move it when they are taller than thought, so the view follows
  // that row and the content stays where it was.
  useLayoutEffect(() => {
    const el = panel.current
    if (!visible || !el || view.count !== rows.count) return // a new row: the frame's scroll measures
    const { row, offset } = anchor.current
    if (!measureDrawn()) return
    const shift = table.tops[row] - offset
    if (shift !== 0) el.scrollTop += shift
    const top = el.scrollTop
    setView((v) => (v.top === top ? { ...v } : { ...v, top }))
  })

  // When the number of rows changed, bring the newest into view in the next frame, and draw the rows there
  // before that frame is painted: one scroll per frame however many events arrive in it, since reading the
  // panel's height forces a page layout.
  useLayoutEffect(() => {
    if (!visible) return
    const count = rows.count
    const frame = requestAnimationFrame(() => {
      const el = panel.current
      if (!el) return
      measureDrawn()
      for (let round = 0; round < PIN_ROUNDS; round++) {
        el.scrollTop = el.scrollHeight
        const next = { top: el.scrollTop, height: el.clientHeight, count }
        flushSync(() => setView(next))
        if (el.scrollTop + el.clientHeight >= el.scrollHeight - 1) break
      }
    })
    return () => cancelAnimationFrame(frame)
  }, [visible, rows.count])

  // A narrower or wider panel wraps the names anew: measure the drawn rows again.
  useLayoutEffect(() => {
    const el = panel.current
    if (!visible || !el || typeof ResizeObserver === 'undefined') return
    let width = el.clientWidth
    const observer = new ResizeObserver(() => {
      if (el.clientWidth === width) return
      width = el.clientWidth
      relayout()
    })
    observer.observe(el)
    return () => observer.disconnect()
  }, [visible])

  if (!visible) return null
  const onScroll = () => {
    const el = panel.current
    if (!el) return
    const seen = { top: el.scrollTop, height: el.clientHeight }
    // Drawn at once, before the frame of the scroll is painted, not after it as a scroll's updates are.
    flushSync(() => setView((v) => (v.top === seen.top && v.height === seen.height ? v : { ...v, ...seen })))
  }
  drawnFrom.current = start
  const first = entryAt(tops, 0, rows.count, band)
  anchor.current = { row: first, offset: tops[first] }
  const drawn: ProgressRow[] = []
  for (let i = start; i < end; i++) drawn.push(rowAt(rows, i))
  return (
    <div className="progress-panel" ref={panel} onScroll={onScroll}>
      {start > 0 && <div className="list-spacer" style={{ height: tops[start] }} />}
      {drawn.map((row) => (
        <Row key={row.key} row={row} />
      ))}
      {end < rows.count && <div className="list-spacer" style={{ height: tops[rows.count] - tops[end] }} />}
    </div>
  )
}
