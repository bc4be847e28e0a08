// Records exchanged with the back end, as its commands and events carry them.

export type CheckStatus = 'pass' | 'fail' | 'error' | 'info'

export interface CheckResult {
  id: string
  category: string
  name: string
  severity: string
  // Normally a CheckStatus; any other text is shown without an icon.
  status: string
  message: string
  details: string | null
}

export interface ScanProgress {
  current: number
  total: number
  item_name: string
  status: string
  result: CheckResult | null
}

export type ScanPhase = 'idle' | 'scanning' | 'done' | 'error'

export interface ConfigUpdateInfo {
  has_update: boolean
  current_version: string
  latest_version: string | null
  message: string
}

export interface AppUpdateInfo {
  has_update: boolean
  current_version: string
  latest_version: string | null
  filename: string | null
  size: number | null
  notes: string | null
  message: string
}
