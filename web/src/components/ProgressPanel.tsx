import { memo, useLayoutEffect, useRef, type RefObject } from 'react'
import type { ProgressRow, ProgressRows } from '../progressRows'
import type { ScanProgress } from '../types'
import { LazyBlock } from './LazyBlock'

/** The height of one row, for chunks not drawn yet. */
const ROW_HEIGHT_PX = 31

export interface ProgressPanelProps {
  progress: ScanProgress | null
  rows: ProgressRows
}

interface RowChunkProps {
  rows: readonly ProgressRow[]
  panel: RefObject<HTMLDivElement | null>
  eager: boolean
}

// Drawn only near the panel's visible part, so a long scan keeps a few chunks of rows in the document.
const RowChunk = memo(function RowChunk({ rows, panel, eager }: RowChunkProps) {
  return (
    <LazyBlock
      className="progress-chunk"
      root={panel}
      eager={eager}
      estimatedHeight={rows.length * ROW_HEIGHT_PX}
      render={() =>
        rows.map((row) => (
          <div className="progress-item" key={row.key}>
            <span className="progress-icon">{row.icon}</span>
            <span className="progress-name">{row.name}</span>
            <span className="progress-msg">{row.msg}</span>
          </div>
        ))
      }
    />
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
        // The newest chunks are where the panel scrolls to: drawn at once.
        <RowChunk key={i} rows={chunk} panel={panel} eager={i >= rows.chunks.length - 2} />
      ))}
    </div>
  )
}
