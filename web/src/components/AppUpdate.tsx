import { useEffect, useRef, useState } from 'react'
import { useResumedAnswer } from '../resumedAnswer'
import type { AppUpdateInfo } from '../types'

export interface AppUpdateProps {
  onCheck: () => Promise<AppUpdateInfo | null>
  onDownload: () => Promise<string>
  autoCheck?: boolean
  /**
   * Asked once as the control appears: the answer of a download that ran across a reload of the page (its
   * notice, undefined when its answer was gone; rejects with the failure), shown as the control's own.
   */
  onResumeDownload?: () => Promise<string | undefined> | null
}

export const APP_AUTO_CHECK_MS = 2000

/** A byte count in MB with one decimal, rounded as toFixed rounds. */
export function formatSizeMb(bytes: number): string {
  return (bytes / 1024 / 1024).toFixed(1)
}

/** The program update control of the header: a button with a drop-down panel. */
export function AppUpdate({ onCheck, onDownload, autoCheck = false, onResumeDownload }: AppUpdateProps) {
  const [checking, setChecking] = useState(false)
  const [busy, setBusy] = useState(false)
  const [info, setInfo] = useState<AppUpdateInfo | null>(null)
  const [note, setNote] = useState('')
  const [open, setOpen] = useState(false)
  // Whether the panel is open now, for an answer that comes after the render that asked.
  const openRef = useRef(open)
  openRef.current = open

  const check = async (silent: boolean) => {
    setChecking(true)
    let answer: AppUpdateInfo | null = null
    try {
      answer = await onCheck()
    } catch {
      answer = null
    }
    setChecking(false)
    // An open panel shows the answer of the user's own action (a check, a download, one that ran across a
    // reload of the page): a silent check leaves it as it is.
    if (silent && openRef.current) return
    if (!answer) {
      if (silent) return
      setInfo(null)
      setNote('检查程序更新失败，请检查网络或更新地址配置')
      setOpen(true)
      return
    }
    setInfo(answer)
    if (answer.has_update || !silent) {
      setNote('')
      setOpen(true)
    }
  }

  const checkRef = useRef(check)
  checkRef.current = check
  useEffect(() => {
    if (!autoCheck) return
    const timer = setTimeout(() => void checkRef.current(true), APP_AUTO_CHECK_MS)
    return () => clearTimeout(timer)
  }, [autoCheck])

  const onButton = () => {
    if (open) setOpen(false)
    else void check(false)
  }

  const download = async (answer: Promise<string | undefined>) => {
    setBusy(true)
    setNote('正在下载，请稍候…')
    try {
      const notice = await answer
      if (notice === undefined) {
        setNote('')
        setOpen(false)
      } else {
        setNote(notice)
      }
    } catch (e) {
      setNote(`下载失败: ${String(e)}`)
    }
    setBusy(false)
  }

  useResumedAnswer(onResumeDownload, (answer) => {
    setOpen(true)
    void download(answer)
  })

  const hasUpdate = info?.has_update === true
  const label = checking ? '检查中...' : hasUpdate ? '有新版本' : '程序更新'
  const msgClass = (style: string) => `app-update-msg ${style}`
  return (
    <div className="app-update">
      <button
        className="action-btn app-update-btn"
        title="检查并下载主程序新版本"
        disabled={checking || busy}
        onClick={onButton}
      >
        {'⬆️ '}
        {label}
      </button>
      {open && (
        <div className="app-update-panel">
          <div className={msgClass(hasUpdate ? 'warn-msg' : 'info-msg')}>{info ? info.message : note}</div>
          {hasUpdate && info && (
            <>
              <div className="app-update-meta">
                {info.filename ? <span>文件：{info.filename}</span> : null}
                {info.size ? <span>大小：{formatSizeMb(info.size)} MB</span> : null}
              </div>
              {info.notes ? <div className="app-update-notes">{info.notes}</div> : null}
              <button className="action-btn download-btn" disabled={busy} onClick={() => void download(onDownload())}>
                {busy ? '下载中...' : '⬇️ 下载新版本'}
              </button>
            </>
          )}
          {info && note !== '' && <div className={msgClass(hasUpdate ? 'success-msg' : 'info-msg')}>{note}</div>}
        </div>
      )}
    </div>
  )
}
