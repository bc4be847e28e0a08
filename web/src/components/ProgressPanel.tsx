import { memo, useLayoutEffect, useRef, useState } from 'react'
import { flushSync } from 'react-dom'
import { CHUNK_SIZE, type ProgressRow, type ProgressRows } from '../progressRows'
import type { ScanProgress } from '../types'
import { OVERSCAN_PX, uniformRange } from '../windowing'

/** The height of one row until drawn rows have been measured (rows have one height). */
const ROW_HEIGHT_PX = 31
/** The panel's inner spacing above and below its rows, and its greatest height (see the style sheet). */
const PANEL_PADDING_PX = 8
const PANEL_MAX_HEIGHT_PX = 300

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
 * near the panel's visible part are drawn, between two empty boxes as tall as the rows left out.
 */
export function ProgressPanel({ progress, rows }: ProgressPanelProps) {
  const panel = useRef<HTMLDivElement>(null)
  const visible = progress !== null && rows.count > 0
  const [rowHeight, setRowHeight] = useState(ROW_HEIGHT_PX)
  const measured = useRef(false)
  const [view, setView] = useState<View>({ top: 0, height: PANEL_MAX_HEIGHT_PX, count: 0 })

  // A new row brings the newest into view (below), so until then the panel is drawn as it will be then.
  const total = rows.count * rowHeight + 2 * PANEL_PADDING_PX
  const top = view.count === rows.count ? view.top : Math.max(0, total - view.height)
  const { start, end } = uniformRange(
    rows.count,
    rowHeight,
    top - PANEL_PADDING_PX - OVERSCAN_PX,
    top - PANEL_PADDING_PX + view.height + OVERSCAN_PX,
  )

  // The rows' height, once, from the first rows drawn: the lowest, as a name too long for one line makes
  // its row taller than the others.
  useLayoutEffect(() => {
    if (measured.current || !visible || !panel.current) return
    let h = Infinity
    for (const row of panel.current.getElementsByClassName('progress-item')) h = Math.min(h, row.getBoundingClientRect().height)
    if (h > 0 && h < Infinity) {
      measured.current = true
      setRowHeight(h)
    }
  })

  // When the number of rows changed, bring the newest into view before the next frame is drawn: one scroll
  // per frame however many events arrive in it, since reading the panel's height forces a page layout.
  useLayoutEffect(() => {
    if (!visible) return
    const count = rows.count
    const frame = requestAnimationFrame(() => {
      const el = panel.current
      if (!el) return
      el.scrollTop = el.scrollHeight
      setView({ top: el.scrollTop, height: el.clientHeight, count })
    })
    return () => cancelAnimationFrame(frame)
  }, [visible, rows.count])

  if (!visible) return null
  const onScroll = () => {
    const el = panel.current
    if (!el) return
    const seen = { top: el.scrollTop, height: el.clientHeight }
    // Drawn at once, before the frame of the scroll is painted, not after it as a scroll's updates are.
    flushSync(() => setView((v) => (v.top === seen.top && v.height === seen.height ? v : { ...v, ...seen })))
  }
  const drawn: ProgressRow[] = []
  for (let i = start; i < end; i++) drawn.push(rowAt(rows, i))
  return (
    <div className="progress-panel" ref={panel} onScroll={onScroll}>
      {start > 0 && <div className="list-spacer" style={{ height: start * rowHeight }} />}
      {drawn.map((row) => (
        <Row key={row.key} row={row} />
      ))}
      {end < rows.count && <div className="list-spacer" style={{ height: (rows.count - end) * rowHeight }} />}
    </div>
  )
}
