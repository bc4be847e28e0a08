// Scrolls fast through 100,000 results in the built page in Chromium: the time between two animation
// frames while the page scrolls its window 700 px a frame, in five bursts of 60 frames with a rest of 3 s
// after each, with the collector prompt and with it turned off (`__orvaneCollectorPromptOff`, the flag the
// harness's scripts set), in turns, SCROLL_RUNS runs each (3 unless set), at full speed and with the CPU
// throttled 4x through the DevTools protocol. Prints the median, 99th percentile and mean frame time of
// each and the ratio of the 99th percentiles (target <= 1.1). The same in the program's own web view:
// bench/scroll_frames_bench.cpp.
import { openPage, startServer } from '../tests/browser/harness.mjs'
import { benchResults } from './results.mjs'

const N = 100_000
const RUNS = Number(process.env.SCROLL_RUNS ?? 3)
const BURSTS = 5
const FRAMES = 60

// Runs in the page: the bursts of scrolling; answers the time between each two frames of a burst.
function scrollBursts({ bursts, frames }) {
  const frame = () => new Promise((r) => requestAnimationFrame(r))
  const rest = (ms) => new Promise((r) => setTimeout(r, ms))
  return (async () => {
    const root = document.scrollingElement
    const gaps = []
    for (let b = 0; b < bursts; b++) {
      let last = await frame()
      for (let i = 0; i < frames; i++) {
        root.scrollTop += 700
        const t = await frame()
        gaps.push(t - last)
        last = t
      }
      await rest(3000)
    }
    return gaps
  })()
}

async function run(server, promptOff, throttle) {
  const { page, close } = await openPage(server.url, { auto: { get_config_version: { value: 'bench' } }, clock: false })
  try {
    await page.setViewportSize({ width: 1000, height: 750 })
    if (promptOff) await page.evaluate(() => (window.__orvaneCollectorPromptOff = true))
    await page.click('.scan-button')
    await page.waitForFunction(() => window.__mock.pendingCommands().includes('start_scan'))
    await page.evaluate((results) => window.__mock.settle('start_scan', true, results), benchResults(N))
    await page.waitForFunction((n) => document.querySelector('.app-footer')?.lastChild?.textContent === `检测完成 · ${n} 项`, N, {
      timeout: 120_000,
    })
    await page.waitForTimeout(3000)
    const cdp = await page.context().newCDPSession(page)
    await cdp.send('Emulation.setCPUThrottlingRate', { rate: throttle })
    return await page.evaluate(scrollBursts, { bursts: BURSTS, frames: FRAMES })
  } finally {
    await close()
  }
}

function figures(gaps) {
  const v = [...gaps].sort((a, b) => a - b)
  const rank = (p) => v[Math.min(v.length - 1, Math.floor(p * v.length))]
  return { p50: rank(0.5), p99: rank(0.99), mean: v.reduce((a, b) => a + b, 0) / v.length, frames: v.length }
}

const server = await startServer()
try {
  for (const throttle of [1, 4]) {
    const gaps = { on: [], off: [] }
    for (let r = 0; r < 2 * RUNS; r++) {
      const off = r % 4 === 0 || r % 4 === 3 // off, on, on, off, ...
      gaps[off ? 'off' : 'on'].push(...(await run(server, off, throttle)))
    }
    const on = figures(gaps.on)
    const off = figures(gaps.off)
    const show = (f) => `median ${f.p50.toFixed(1)}, p99 ${f.p99.toFixed(1)}, mean ${f.mean.toFixed(1)} ms over ${f.frames} frames`
    console.log(`CPU ${throttle}x: with the collector prompt ${show(on)}; without it ${show(off)}`)
    console.log(`CPU ${throttle}x: p99 ratio ${(on.p99 / off.p99).toFixed(2)} (target <= 1.1)`)
  }
} finally {
  await server.close()
}
