// How the built page copes with large scans: the page in Chromium receives a scan of N items through the
// mocked shell object (2N "scan-progress" events, each in a task of its own as the shell delivers them,
// then the reply) and we time from the first event to the final render, including the layout of the
// results. Prints the per-item cost for 200 and 2,000 items and their ratio (the page should stay linear).
import { openPage, startServer } from '../tests/browser/harness.mjs'
import { benchResults } from './results.mjs'

const SIZES = [200, 2000]
const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 5)

// Runs in the page: delivers one scan and answers the elapsed milliseconds.
function deliverScan(results) {
  const m = window.__mock
  const n = results.length
  const steps = []
  results.forEach((r, i) => {
    steps.push(() => m.emit('scan-progress', { current: i + 1, total: n, item_name: r.name, status: 'scanning', result: null }))
    steps.push(() => m.emit('scan-progress', { current: i + 1, total: n, item_name: r.name, status: 'done', result: r }))
  })
  return new Promise((resolve) => {
    const footer = document.getElementsByClassName('app-footer')[0]
    const doneText = `检测完成 · ${n} 项`
    let t0 = 0
    const observer = new MutationObserver(() => {
      if (footer.lastChild?.textContent !== doneText) return
      observer.disconnect()
      void document.body.getBoundingClientRect().height // style and layout of the final page
      resolve(performance.now() - t0)
    })
    steps.push(() => {
      observer.observe(footer, { childList: true, subtree: true, characterData: true })
      m.settle('start_scan', true, results)
    })
    const channel = new MessageChannel()
    let k = 0
    channel.port1.onmessage = () => {
      steps[k++]()
      if (k < steps.length) channel.port2.postMessage(0)
    }
    t0 = performance.now()
    channel.port2.postMessage(0)
  })
}

async function runOnce(page, n) {
  await page.click('.scan-button')
  await page.waitForFunction(() => window.__mock.pendingCommands().includes('start_scan'))
  return page.evaluate(deliverScan, benchResults(n))
}

const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)]

const server = await startServer()
// Real timers (the fake clock would freeze performance.now); the update checks get no answer, so after
// they start at 2 s and 3 s nothing else changes on the page.
const { page, close } = await openPage(server.url, {
  auto: { get_config_version: { value: 'bench' } },
  clock: false,
})
try {
  await page.waitForFunction(() => window.__mock.pendingCommands().includes('check_config_update_available'), null, {
    timeout: 10_000,
  })
  for (const n of SIZES) await runOnce(page, n) // warm-up
  const times = Object.fromEntries(SIZES.map((n) => [n, []]))
  for (let round = 0; round < ROUNDS; round++) {
    for (const n of SIZES) times[n].push(await runOnce(page, n))
  }
  const perItem = {}
  for (const n of SIZES) {
    const t = median(times[n])
    perItem[n] = t / n
    console.log(
      `scan of ${String(n).padStart(4)} items (${2 * n} events + reply): median ${t.toFixed(1)} ms over ${ROUNDS} rounds` +
        ` [${times[n].map((x) => x.toFixed(0)).join(', ')}], ${(perItem[n] * 1000).toFixed(1)} µs per item`,
    )
  }
  const ratio = perItem[SIZES[1]] / perItem[SIZES[0]]
  console.log(`per-item cost ratio ${SIZES[1]}/${SIZES[0]}: ${ratio.toFixed(2)} (target <= 1.5)`)
} finally {
  await close()
  await server.close()
}
