import { memo, useReducer, useRef } from 'react'
import { severityTag, statusIcon } from '../icons'
import type { CheckResult } from '../types'

export interface ResultCardProps {
  result: CheckResult
  /**
   * Keeps whether the card is open under `memoryKey` (see ResultPanel), so that the flag outlives the card
   * being dropped and drawn again, and a drawn card can be given another result and show that one's flag.
   */
  memory?: Map<string, boolean>
  memoryKey?: string
}

export const ResultCard = memo(function ResultCard({ result, memory, memoryKey = '' }: ResultCardProps) {
  const own = useRef<Map<string, boolean> | null>(null)
  if (!memory && own.current === null) own.current = new Map()
  const flags = memory ?? own.current!
  const [, redraw] = useReducer((n: number) => n + 1, 0)
  const expanded = flags.get(memoryKey) ?? result.status === 'fail'
  const toggle = () => {
    flags.set(memoryKey, !expanded)
    redraw()
  }
  const hasDetails = typeof result.details === 'string' && result.details !== ''
  const tag = severityTag(result.severity)
  return (
    <div className={`result-card status-${result.status}`}>
      <div className="result-card-main" onClick={toggle}>
        <span className="result-icon">{statusIcon(result.status) ?? ''}</span>
        <span className="result-name">{result.name}</span>
        <span className={`severity-tag ${tag.className}`}>{tag.label}</span>
        <span className="result-msg">{result.message}</span>
        {hasDetails && <span className="expand-icon">{expanded ? '▲' : '▼'}</span>}
      </div>
      {hasDetails && expanded && <pre className="result-details">{result.details}</pre>}
    </div>
  )
})
