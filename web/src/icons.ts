// Icons, tags and the category order shared by the progress list and the results.

export const statusIcons: Readonly<Record<string, string>> = {
  pass: '✅',
  fail: '❌',
  error: '⚠️',
  info: 'ℹ️',
}

/** The icon for a status word, or undefined when the table has none (also for "toString" and the like). */
export function statusIcon(status: string): string | undefined {
  return Object.prototype.hasOwnProperty.call(statusIcons, status) ? statusIcons[status] : undefined
}

export const SCANNING_ICON = '🔍'

export interface SeverityTag {
  label: string
  className: string
}

export const severityTags: Readonly<Record<string, SeverityTag>> = {
  error: { label: '严重', className: 'tag-error' },
  warning: { label: '警告', className: 'tag-warning' },
  info: { label: '信息', className: 'tag-info' },
}

export function severityTag(severity: string): SeverityTag {
  return Object.prototype.hasOwnProperty.call(severityTags, severity) ? severityTags[severity] : severityTags.info
}

export const categoryOrder: readonly string[] = ['VDI', 'VOI', '电子教室', '本机网络', '本机功能服务', 'Windows相关']

export function categoryKey(category: string): number {
  const i = categoryOrder.indexOf(category)
  return i < 0 ? 99 : i
}
