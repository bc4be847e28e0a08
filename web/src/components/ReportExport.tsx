import { useState } from 'react'
import { useResumedAnswer } from '../resumedAnswer'

export interface ReportExportProps {
  onExport: () => Promise<string | null>
  /**
   * Asked once as the control appears: the answer of an export that ran across a reload of the page (the
   * path, null when it failed, undefined when its answer was gone), shown as the control's own; null: none.
   */
  onResume?: () => Promise<string | null | undefined> | null
}

interface Outcome {
  text: string
  ok: boolean
}

export function ReportExport({ onExport, onResume }: ReportExportProps) {
  const [busy, setBusy] = useState(false)
  const [outcome, setOutcome] = useState<Outcome | null>(null)

  const run = async (answer: Promise<string | null | undefined>) => {
    setBusy(true)
    setOutcome(null)
    let path: string | null | undefined = null
    try {
      path = await answer
    } catch {
      path = null
    }
    if (path !== undefined) {
      setOutcome(path ? { text: `报告已保存: ${path}`, ok: true } : { text: '导出失败', ok: false })
    }
    setBusy(false)
  }
  const exportNow = () => run(onExport())

  useResumedAnswer(onResume, (answer) => void run(answer))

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
