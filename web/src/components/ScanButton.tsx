import type { ScanPhase } from '../types'

export interface ScanButtonProps {
  phase: ScanPhase
  progress: { current: number; total: number } | null
  onClick: () => void
}

const IDLE_TEXT: Record<Exclude<ScanPhase, 'scanning'>, string> = {
  idle: '▶ 开始检测',
  done: '🔄 重新扫描',
  error: '🔄 重试',
}

export function ScanButton({ phase, progress, onClick }: ScanButtonProps) {
  const scanning = phase === 'scanning'
  return (
    <div className="scan-button-wrapper">
      <button className={scanning ? 'scan-button scanning' : 'scan-button'} disabled={scanning} onClick={onClick}>
        {scanning ? (
          <>
            <span className="spinner" />
            <span className="scan-button-text">
              {'扫描中 '}
              {progress && `${progress.current}/${progress.total}`}
            </span>
          </>
        ) : (
          <span className="scan-button-text">{IDLE_TEXT[phase]}</span>
        )}
      </button>
      {scanning && progress && (
        <div className="progress-bar-track">
          <div className="progress-bar-fill" style={{ width: `${(progress.current / progress.total) * 100}%` }} />
        </div>
      )}
    </div>
  )
}
