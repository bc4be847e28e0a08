import { memo, useLayoutEffect, useRef } from 'react'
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
  const visible = progress !== null && rows.count > 0

  // When the number of rows changed, bring the newest into view before the next frame is drawn: one scroll
  // per frame however many events arrive in it, since reading the panel's height forces a page layout.
  useLayoutEffect(() => {
    if (!visible) return
    const frame = requestAnimationFrame(() => {
      const el = panel.current
      if (el) el.scrollTop = el.scrollHeight
    })
    return () => cancelAnimationFrame(frame)
  }, [visible, rows.count])

  if (!visible) return null
  return (
    <div className="progress-panel" ref={panel}>
      {rows.chunks.map((chunk, i) => (
        <RowChunk key={i} rows={chunk} />
      ))}
    </div>
  )
}
