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
  const shownCount = useRef(0)
  const visible = progress !== null && rows.count > 0

  useLayoutEffect(() => {
    if (!visible) return
    if (rows.count !== shownCount.current && panel.current) {
      panel.current.scrollTop = panel.current.scrollHeight
    }
    shownCount.current = rows.count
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
