import { memo, useState } from 'react'
import { severityTag, statusIcon } from '../icons'
import type { CheckResult } from '../types'

export interface ResultCardProps {
  result: CheckResult
  /** Keeps whether the card is open while it is out of the document (see ResultPanel), under `memoryKey`. */
  memory?: Map<string, boolean>
  memoryKey?: string
}

export const ResultCard = memo(function ResultCard({ result, memory, memoryKey = '' }: ResultCardProps) {
  const [expanded, setExpandedState] = useState(() => memory?.get(memoryKey) ?? result.status === 'fail')
  const setExpanded = (change: (open: boolean) => boolean) =>
    setExpandedState((open) => {
      const next = change(open)
      memory?.set(memoryKey, next)
      return next
    })
  const hasDetails = typeof result.details === 'string' && result.details !== ''
  const tag = severityTag(result.severity)
  return (
    <div className={`result-card status-${result.status}`}>
      <div className="result-card-main" onClick={() => setExpanded((v) => !v)}>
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
