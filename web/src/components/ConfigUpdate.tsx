import { useEffect, useRef, useState } from 'react'
import type { ConfigUpdateInfo } from '../types'

export interface ConfigUpdateProps {
  onCheckUpdate: () => Promise<string>
  onCheckOnly: () => Promise<ConfigUpdateInfo | null>
  autoCheck?: boolean
}

export const CONFIG_AUTO_CHECK_MS = 3000

/** The check-list update control of the header: a button with a drop-down panel. */
export function ConfigUpdate({ onCheckUpdate, onCheckOnly, autoCheck = false }: ConfigUpdateProps) {
  const [checking, setChecking] = useState(false)
  const [busy, setBusy] = useState(false)
  const [info, setInfo] = useState<ConfigUpdateInfo | null>(null)
  const [note, setNote] = useState('')
  const [open, setOpen] = useState(false)
  // Whether the panel is open now, for an answer that comes after the render that asked.
  const openRef = useRef(open)
  openRef.current = open

  const check = async (silent: boolean) => {
    setChecking(true)
    let answer: ConfigUpdateInfo | null = null
    try {
      answer = await onCheckOnly()
    } catch {
      answer = null
    }
    setChecking(false)
    // An open panel shows the answer of the user's own check or update: a silent check leaves it as it is.
    if (silent && openRef.current) return
    if (!answer) {
      if (silent) return
      setNote('检查配置更新失败，请检查网络')
      setOpen(true)
      return
    }
    setInfo(answer)
    setNote('')
    if (answer.has_update || !silent) setOpen(true)
  }

  const checkRef = useRef(check)
  checkRef.current = check
  useEffect(() => {
    if (!autoCheck) return
    const timer = setTimeout(() => void checkRef.current(true), CONFIG_AUTO_CHECK_MS)
    return () => clearTimeout(timer)
  }, [autoCheck])

  const onButton = () => {
    if (open) setOpen(false)
    else void check(false)
  }

  const update = async () => {
    setBusy(true)
    setNote('正在更新配置…')
    try {
      const answer = await onCheckUpdate()
      setNote(answer || '更新完成')
    } catch (e) {
      setNote(`更新失败: ${String(e)}`)
    }
    setBusy(false)
  }

  const hasUpdate = info?.has_update === true
  const label = checking ? '检查中...' : hasUpdate ? '配置有更新' : '更新配置'
  return (
    <div className="config-update">
      <button
        className="action-btn update-btn"
        title="从远端服务器拉取最新的检测项配置"
        disabled={checking || busy}
        onClick={onButton}
      >
        {'🔄 '}
        {label}
      </button>
      {open && (
        <div className="config-update-panel">
          <div className={`config-update-msg ${hasUpdate ? 'warn-msg' : 'info-msg'}`}>{info ? info.message : note}</div>
          {hasUpdate && (
            <button className="action-btn download-btn" disabled={busy} onClick={update}>
              {busy ? '更新中...' : '⬇️ 立即更新配置'}
            </button>
          )}
          {info && note !== '' && (
            <div className={`config-update-msg ${hasUpdate ? 'success-msg' : 'info-msg'}`}>{note}</div>
          )}
        </div>
      )}
    </div>
  )
}
