import { useMemo, useRef, useState } from 'react'
import { invokeCommand, listenEvent, NO_CALL_TO_ADOPT, recoveredAnswer, recoveredCalls, type Unlisten } from './bridge'
import { EMPTY_ROWS, GrowingList, ProgressRowBuilder, type ProgressRows } from './progressRows'
import type { AppUpdateInfo, CheckResult, ConfigUpdateInfo, ScanPhase, ScanProgress } from './types'

export interface Scanner {
  phase: ScanPhase
  progress: ScanProgress | null
  /** The progress list of the running (or last) scan, built from every payload as it arrived. */
  progressRows: ProgressRows
  results: CheckResult[]
  configVersion: string
  errorMsg: string
  loadVersion: () => Promise<void>
  startScan: () => Promise<void>
  /** After the shell loaded the page again: the scan that ran across it, or the last results. */
  resume: () => Promise<void>
  /**
   * After the shell loaded the page again, once: the answer of the report export that ran across it (the
   * path, or null when it failed; undefined when its answer was gone). null when none ran.
   */
  resumedExport: () => Promise<string | null | undefined> | null
  /** The same for a program download: its notice; rejects with its failure's message. */
  resumedDownload: () => Promise<string | undefined> | null
  exportReport: () => Promise<string | null>
  checkUpdate: () => Promise<string>
  checkConfigUpdateOnly: () => Promise<ConfigUpdateInfo | null>
  checkAppUpdate: () => Promise<AppUpdateInfo | null>
  downloadAppUpdate: () => Promise<string>
  reset: () => void
}

const text = (e: unknown): string => String(e)

/** The page's whole scan state and the wrappers of every back-end command the page uses. */
export function useScanner(): Scanner {
  const [phase, setPhase] = useState<ScanPhase>('idle')
  const [progress, setProgress] = useState<ScanProgress | null>(null)
  const [progressRows, setProgressRows] = useState<ProgressRows>(EMPTY_ROWS)
  const [results, setResults] = useState<CheckResult[]>([])
  const [configVersion, setConfigVersion] = useState('')
  const [errorMsg, setErrorMsg] = useState('')
  // Unsubscribe operation of the running scan's subscription.
  const unlistenRef = useRef<Unlisten | null>(null)

  // Created once, so that effects depending on them (the delayed silent checks) arm once.
  const ops = useMemo(() => {
    const loadVersion = async (): Promise<void> => {
      try {
        setConfigVersion(await invokeCommand<string>('get_config_version'))
      } catch {
        // keeps the badge hidden; nothing to tell the user
      }
    }

    // A scan whose answer `answer` gives: its events shown as they come, then its results or its failure.
    // False when an adopted scan turned out to have no answer left (the page then asks for the last results).
    const runScan = async (answer: () => Promise<CheckResult[]>): Promise<boolean> => {
      setPhase('scanning')
      setResults([])
      setProgress(null)
      setErrorMsg('')
      setProgressRows(EMPTY_ROWS)

      // Each event costs the same however long the scan: the rows and the streamed results grow in place,
      // and the state takes them once at the end of the task that brought the events (the shell hands
      // over everything it had queued in one call), however many events that call held.
      const rows = new ProgressRowBuilder()
      const streamed = new GrowingList<CheckResult>()
      let latest: ScanProgress | null = null
      let rowsChanged = false
      let resultsChanged = false
      let flushQueued = false
      const flush = () => {
        flushQueued = false
        if (latest) setProgress(latest)
        if (rowsChanged) setProgressRows(rows.current)
        if (resultsChanged) setResults(streamed.current)
        rowsChanged = resultsChanged = false
      }
      try {
        unlistenRef.current = await listenEvent<ScanProgress>('scan-progress', ({ payload }) => {
          latest = payload
          if (rows.apply(payload)) rowsChanged = true
          const result = payload.status === 'done' ? payload.result : null
          if (result) {
            streamed.push(result)
            resultsChanged = true
          }
          if (!flushQueued) {
            flushQueued = true
            queueMicrotask(flush)
          }
        })
      } catch (e) {
        console.error('监听进度事件失败', e)
      }

      let answered = true
      try {
        const list = await answer()
        setResults(list)
        setPhase('done')
      } catch (e) {
        if (e === NO_CALL_TO_ADOPT) {
          answered = false
        } else {
          setErrorMsg(text(e))
          setPhase('error')
        }
      }

      const unlisten = unlistenRef.current
      unlistenRef.current = null
      if (unlisten) {
        unlisten().catch(() => {})
      }
      return answered
    }

    const startScan = async (): Promise<void> => {
      await runScan(() => invokeCommand<CheckResult[]>('start_scan'))
    }

    // Only on a page loaded again by the shell: an ordinary start asks for nothing here.
    const resume = async (): Promise<void> => {
      const calls = recoveredCalls()
      if (!calls) return
      const scan = recoveredAnswer<CheckResult[]>('start_scan')
      if (scan && (await runScan(() => scan))) return
      try {
        const last = await invokeCommand<CheckResult[] | null>('get_last_results')
        if (last) {
          setResults(last)
          setPhase('done')
        } else {
          setPhase('idle')
        }
      } catch (e) {
        setErrorMsg(text(e))
        setPhase('error')
      }
    }

    // Each adopted answer goes to the one control that asks for it first.
    const claimed = new Set<string>()
    const claim = <T>(cmd: string): Promise<T | undefined> | null => {
      if (claimed.has(cmd)) return null
      claimed.add(cmd)
      const answer = recoveredAnswer<T>(cmd)
      if (!answer) return null
      return answer.catch((e: unknown) => {
        if (e === NO_CALL_TO_ADOPT) return undefined
        throw e
      })
    }

    const resumedExport = (): Promise<string | null | undefined> | null =>
      claim<string>('export_report')?.catch((e: unknown) => {
        setErrorMsg(text(e))
        return null
      }) ?? null

    const resumedDownload = (): Promise<string | undefined> | null => claim<string>('download_app_update')

    const exportReport = async (): Promise<string | null> => {
      try {
        return await invokeCommand<string>('export_report')
      } catch (e) {
        setErrorMsg(text(e))
        return null
      }
    }

    const checkUpdate = async (): Promise<string> => {
      try {
        return await invokeCommand<string>('check_config_update')
      } catch (e) {
        return `更新检查失败: ${text(e)}`
      }
    }

    const checkConfigUpdateOnly = async (): Promise<ConfigUpdateInfo | null> => {
      try {
        return await invokeCommand<ConfigUpdateInfo>('check_config_update_available')
      } catch (e) {
        console.error('检查配置更新失败', e)
        return null
      }
    }

    const checkAppUpdate = async (): Promise<AppUpdateInfo | null> => {
      try {
        return await invokeCommand<AppUpdateInfo>('check_app_update')
      } catch (e) {
        console.error('检查程序更新失败', e)
        return null
      }
    }

    const downloadAppUpdate = (): Promise<string> => invokeCommand<string>('download_app_update')

    const reset = (): void => {
      setPhase('idle')
      setProgress(null)
      setProgressRows(EMPTY_ROWS)
      setResults([])
      setErrorMsg('')
    }

    return {
      loadVersion,
      startScan,
      resume,
      resumedExport,
      resumedDownload,
      exportReport,
      checkUpdate,
      checkConfigUpdateOnly,
      checkAppUpdate,
      downloadAppUpdate,
      reset,
    }
  }, [])

  return { phase, progress, progressRows, results, configVersion, errorMsg, ...ops }
}
