// The results the page benchmarks hand the page: every status, severity and known category, some
// categories of their own, and details on every fifth result.
export function benchResults(n) {
  const categories = ['VDI', 'VOI', '电子教室', '本机网络', '本机功能服务', 'Windows相关', '外设', '其他']
  const statuses = ['pass', 'pass', 'fail', 'error', 'info']
  return Array.from({ length: n }, (_, i) => ({
    id: `item-${i}`,
    category: categories[i % categories.length],
    name: `检测项 ${i + 1}`,
    severity: ['error', 'warning', 'info'][i % 3],
    status: statuses[i % statuses.length],
    message: `第 ${i + 1} 项的结果`,
    details: i % 5 === 2 ? `details of ${i}\nsecond line` : null,
  }))
}
