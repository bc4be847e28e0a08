// Walks a list of 100,000 results in the built page in Chromium, as a user might for a long while, and
// reads what the page holds before and after: the JavaScript heap and the document's nodes and
// listeners after a forced garbage collection (through the DevTools protocol), and the renderer
// process's resident memory. The walk: a view at a time down the whole list and back up in three window
// sizes (the whole list in the first, WALK_STEPS steps in the others), jumps to random places, and cards
// opened and closed. Prints the figures and the ratio of the heap after the walk to the heap when the
// results first appeared (target <= 1.25). A frame per step: about five minutes.
import { readFileSync, readdirSync } from 'node:fs'
import { openPage, startServer } from '../tests/browser/harness.mjs'
import { benchResults } from './results.mjs'

const N = Number(process.env.WALK_RESULTS ?? 100_000)
const SIZES = [
  { width: 800, height: 700 },
  { width: 1280, height: 960 },
  { width: 640, height: 480 },
]
const STEPS = Number(process.env.WALK_STEPS ?? 1500)
const JUMPS = 400
const CARDS = 30

// The renderer processes of this browser (found by the profile directory on their command lines) and
// their resident memory in MiB.
function rendererRssMib(profileHint) {
  let kib = 0
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const cmd = readFileSync(`/proc/${pid}/cmdline`, 'utf8')
      if (!cmd.includes('--type=renderer') || !cmd.includes(profileHint)) continue
      const m = /VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))
      if (m) kib += Number(m[1])
    } catch {
      // gone meanwhile
    }
  }
  return kib / 1024
}

async function measure(page, cdp, profileHint) {
  for (let i = 0; i < 3; i++) await cdp.send('HeapProfiler.collectGarbage')
  const heap = await cdp.send('Runtime.getHeapUsage')
  const dom = await cdp.send('Memory.getDOMCounters')
  const drawn = await page.evaluate(() => document.getElementsByClassName('result-card').length)
  return {
    heapMib: heap.usedSize / 2 ** 20,
    nodes: dom.nodes,
    listeners: dom.jsEventListeners,
    drawnCards: drawn,
    rendererMib: rendererRssMib(profileHint),
  }
}

// Runs in the page: scrolls the window a view per frame from the top to the bottom and back, at most
// `limit` steps.
function walkOnce(limit) {
  return new Promise((resolve) => {
    const root = document.scrollingElement
    let direction = 1
    let steps = 0
    const tick = () => {
      const max = root.scrollHeight - root.clientHeight
      if (direction === 1 && root.scrollTop >= max - 1) direction = -1
      else if ((direction === -1 && root.scrollTop <= 0) || steps >= limit) return resolve(steps)
      root.scrollTop += direction * root.clientHeight
      steps += 1
      requestAnimationFrame(tick)
    }
    root.scrollTop = 0
    requestAnimationFrame(tick)
  })
}

// Runs in the page: `count` jumps to places drawn from a fixed sequence, one per frame, then back to the top.
function jump(count) {
  return new Promise((resolve) => {
    const root = document.scrollingElement
    let seed = 12345
    let left = count
    const tick = () => {
      seed = (seed * 1103515245 + 12345) % 2 ** 31
      root.scrollTop = (seed / 2 ** 31) * (root.scrollHeight - root.clientHeight)
      if (--left > 0) requestAnimationFrame(tick)
      else requestAnimationFrame(() => resolve(count))
    }
    requestAnimationFrame(tick)
  })
}

const server = await startServer()
const { page, close } = await openPage(server.url, { auto: { get_config_version: { value: 'bench' } }, clock: false })
try {
  const cdp = await page.context().newCDPSession(page)
  const profileHint = 'orvane-page-profile-'
  await page.click('.scan-button')
  await page.waitForFunction(() => window.__mock.pendingCommands().includes('start_scan'))
  await page.evaluate((results) => {
    window.__benchResults = results
  }, benchResults(N))
  const t0 = Date.now()
  await page.evaluate(() => {
    window.__mock.settle('start_scan', true, window.__benchResults)
    delete window.__benchResults
  })
  await page.waitForFunction((n) => document.querySelector('.app-footer')?.lastChild?.textContent === `检测完成 · ${n} 项`, N, {
    timeout: 120_000,
  })
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))))
  const first = await measure(page, cdp, profileHint)
  console.log(`${N} results shown in ${((Date.now() - t0) / 1000).toFixed(1)} s`)
  const report = (label, m) =>
    console.log(
      `${label.padEnd(28)} heap ${m.heapMib.toFixed(1)} MiB, ${m.nodes} nodes, ${m.listeners} listeners,` +
        ` ${m.drawnCards} cards drawn, renderer ${m.rendererMib.toFixed(0)} MiB`,
    )
  report('results shown', first)

  let steps = 0
  let last = first
  for (const [i, size] of SIZES.entries()) {
    await page.setViewportSize(size)
    steps += await page.evaluate(walkOnce, i === 0 ? Infinity : STEPS)
    await page.evaluate(jump, JUMPS / SIZES.length)
    // Cards opened and closed here and there.
    for (let k = 0; k < CARDS / SIZES.length; k++) {
      await page.evaluate((y) => window.scrollTo(0, y * (document.scrollingElement.scrollHeight - innerHeight)), (k + 1) / 12)
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))))
      const main = page.locator('.result-card-main').nth(2)
      await main.click()
      await main.click()
    }
    last = await measure(page, cdp, profileHint)
    report(`after walking at ${size.width}x${size.height}`, last)
  }
  await page.setViewportSize(SIZES[0])
  last = await measure(page, cdp, profileHint)
  report('back at 800x700', last)
  console.log(`${steps} steps, ${JUMPS} jumps, ${CARDS} cards opened and closed`)
  console.log(
    `heap after the walk / when the results appeared: ${(last.heapMib / first.heapMib).toFixed(2)} (target <= 1.25);` +
      ` renderer ${(last.rendererMib / first.rendererMib).toFixed(2)}`,
  )
} finally {
  await close()
  await server.close()
}
