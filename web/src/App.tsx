import { useEffect, useState } from 'react'
import { getAppVersion } from './bridge'
import { AppUpdate } from './components/AppUpdate'
import { ConfigUpdate } from './components/ConfigUpdate'
import { ProgressPanel } from './components/ProgressPanel'
import { ReportExport } from './components/ReportExport'
import { ResultPanel } from './components/ResultPanel'
import { ScanButton } from './components/ScanButton'
import { useScanner } from './useScanner'

const FALLBACK_VERSION = '1.0.0'
const ignoreClick = () => {}

export function App() {
  const {
    phase,
    progress,
    progressRows,
    results,
    configVersion,
    errorMsg,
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
  } = useScanner()
  const [appVersion, setAppVersion] = useState('')

  useEffect(() => {
    void loadVersion()
    void resume()
    getAppVersion().then(
      (v) => setAppVersion(v),
      () => setAppVersion(FALLBACK_VERSION),
    )
  }, [loadVersion, resume])

  return (
    <div className="app-container">
      <header className="app-header">
        <div className="header-icon">🖥</div>
        <div className="header-text">
          <h1>Orvane工具</h1>
          <div className="header-meta">
            {configVersion !== '' && (
              <span className="config-badge" title={`配置 v${configVersion}`}>
                配置 v{configVersion}
              </span>
            )}
          </div>
        </div>
        <div className="header-actions">
          <AppUpdate
            onCheck={checkAppUpdate}
            onDownload={downloadAppUpdate}
            onResumeDownload={resumedDownload}
            autoCheck={true}
          />
          <ConfigUpdate onCheckUpdate={checkUpdate} onCheckOnly={checkConfigUpdateOnly} autoCheck={true} />
        </div>
      </header>

      <main className="app-main">
        <ScanButton
          phase={phase}
          progress={progress === null ? null : { current: progress.current, total: progress.total }}
          onClick={phase === 'scanning' ? ignoreClick : () => void startScan()}
        />
        {phase === 'scanning' && <ProgressPanel progress={progress} rows={progressRows} />}
        {phase === 'error' && <div className="error-banner">⚠️ 检测出错: {errorMsg}</div>}
        {phase === 'done' && results.length > 0 && (
          <>
            <ResultPanel results={results} />
            <ReportExport onExport={exportReport} onResume={resumedExport} />
          </>
        )}
      </main>

      <footer className="app-footer">
        <span>主程序版本 v{appVersion || FALLBACK_VERSION}</span>
        {phase === 'done' && <span>检测完成 · {results.length} 项</span>}
      </footer>
    </div>
  )
}
