import { memo, useEffect, useLayoutEffect, useRef } from 'react'
import type { ProgressRow, ProgressRows } from '../progressRows'
import type { ScanProgress } from '../types'

export interface ProgressPanelProps {
  progress: ScanProgress | null
  rows: ProgressRows
}

const RowChunk = memo(function RowChunk({ rows }: { rows: readonly ProgressRow[] }) {
  return (
    <div className="progress-chunk">
      {rows.map((row) => (
        <div className="progress-item" key={row.key}>
          <span className="progress-icon">{row.icon}</span>
          <span className="progress-name">{row.name}</span>
          <span className="progress-msg">{row.msg}</span>
        </div>
      ))}
    </div>
  )
})

/** The live list of the running scan: one row per item name, newest at the bottom. */
export function ProgressPanel({ progress, rows }: ProgressPanelProps) {
  const panel = useRef<HTMLDivElement>(null)
  const shownCount = useRef(0)
  const scrollFrame = useRef(0)
  const visible = progress !== null && rows.count > 0

  // When rows were added, bring the newest into view before the next frame is drawn. One scroll per frame
  // however many events arrive in it: reading the panel's height forces a layout of the whole page.
  useLayoutEffect(() => {
    if (!visible || rows.count === shownCount.current) return
    shownCount.current = rows.count
    if (scrollFrame.current === 0) {
      scrollFrame.current = requestAnimationFrame(() => {
        scrollFrame.current = 0
        const el = panel.current
        if (el) el.scrollTop = el.scrollHeight
      })
    }
  }, [visible, rows.count])
  useEffect(() => () => cancelAnimationFrame(scrollFrame.current), [])

  if (!visible) return null
  return (
    <div className="progress-panel" ref={panel}>
      {rows.chunks.map((chunk, i) => (
        <RowChunk key={i} rows={chunk} />
      ))}
    </div>
  )
}
