import { useState } from 'react'

export interface ReportExportProps {
  onExport: () => Promise<string | null>
}

interface Outcome {
  text: string
  ok: boolean
}

export function ReportExport({ onExport }: ReportExportProps) {
  const [busy, setBusy] = useState(false)
  const [outcome, setOutcome] = useState<Outcome | null>(null)

  const exportNow = async () => {
    setBusy(true)
    setOutcome(null)
    let path: string | null = null
    try {
      path = await onExport()
    } catch {
      path = null
    }
    setOutcome(path ? { text: `报告已保存: ${path}`, ok: true } : { text: '导出失败', ok: false })
    setBusy(false)
  }

  return (
    <div className="report-export">
      <button className="action-btn export-btn" disabled={busy} onClick={exportNow}>
        {'📄 '}
        {busy ? '导出中...' : '导出报告'}
      </button>
      {outcome && <div className={outcome.ok ? 'action-msg success-msg' : 'action-msg error-msg'}>{outcome.text}</div>}
    </div>
  )
}
