import { memo, useState } from 'react'
import { severityTag, statusIcon } from '../icons'
import type { CheckResult } from '../types'

export const ResultCard = memo(function ResultCard({ result }: { result: CheckResult }) {
  const [expanded, setExpanded] = useState(result.status === 'fail')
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
