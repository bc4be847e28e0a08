// The built page in Chromium with the shell's own bridge script in front of a recording stand-in for the
// shell's message channel: the test answers the page's calls the way the shell does, by handing the
// bridge batches of events and replies.
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { after, before, it } from 'node:test'
import { launchBrowser, startServer } from './harness.mjs'

const HEADER = new URL('../../../src/shell/page_bridge.js.h', import.meta.url)
const BRIDGE = /kPageBridgeScript = R"JS\(([\s\S]*?)\)JS";/.exec(readFileSync(HEADER, 'utf8'))[1]

let server
before(async () => {
  server = await startServer()
})
after(async () => {
  await server?.close()
})

function installChannel() {
  window.__posted = []
  window.webkit = { messageHandlers: { orvane: { postMessage: (text) => window.__posted.push(JSON.parse(text)) } } }
}

async function open(t, query = '') {
  const browser = await launchBrowser()
  t.after(() => browser.close())
  const page = await browser.context.newPage()
  const pageErrors = []
  page.on('pageerror', (e) => pageErrors.push(String(e)))
  await page.addInitScript(installChannel)
  await page.addInitScript({ content: BRIDGE })
  await page.goto(server.url + query)
  await page.waitForSelector('.scan-button')
  return { page, pageErrors }
}

/** The page's call of `cmd` (the first one not yet answered), once it was made. */
async function call(page, cmd) {
  const handle = await page.waitForFunction(
    (c) => window.__posted.find((m) => m.cmd === c && !m.answered),
    cmd,
  )
  return handle.jsonValue()
}
const deliver = (page, batch) =>
  page.evaluate((b) => {
    for (const e of b) if (e[0] === 1) window.__posted.find((m) => m.id === e[1]).answered = true
    window.__ORVANE__.__deliver(b)
  }, batch)

it('takes a whole scan and its reply in one batch: every event to every listener, in order', async (t) => {
  const { page, pageErrors } = await open(t)
  const version = await call(page, 'get_config_version')
  const app = await call(page, 'plugin:app|version')
  await deliver(page, [
    [1, version.id, true, '2024.12'],
    [1, app.id, true, '1.0.1'],
  ])
  await page.waitForSelector('.config-badge')

  await page.click('.scan-button')
  const listen = await call(page, 'plugin:event|listen')
  assert.equal(listen.args.event, 'scan-progress')
  await deliver(page, [[1, listen.id, true, listen.args.handler]])
  const scan = await call(page, 'start_scan')

  // Two more listeners: one that throws, and one that records what it gets.
  const [failing, recording] = await page.evaluate(() => {
    window.__seen = []
    return [
      window.__ORVANE__.transformCallback(() => {
        throw new Error('listener failed')
      }),
      window.__ORVANE__.transformCallback((record) => window.__seen.push([record.id, record.payload.current, record.payload.status])),
    ]
  })
  const n = 1000
  const statuses = ['pass', 'fail', 'error', 'info']
  const results = Array.from({ length: n }, (_, i) => ({
    id: `item-${i}`,
    category: 'VDI',
    name: `检测项 ${i + 1}`,
    severity: 'warning',
    status: statuses[i % 4],
    message: `结果 ${i + 1}`,
    details: null,
  }))
  const ids = [failing, listen.args.handler, recording]
  const batch = []
  results.forEach((r, i) => {
    batch.push([0, ids, 'scan-progress', { current: i + 1, total: n, item_name: r.name, status: 'scanning', result: null }])
    batch.push([0, ids, 'scan-progress', { current: i + 1, total: n, item_name: r.name, status: 'done', result: r }])
  })
  batch.push([1, scan.id, true, results])
  await page.evaluate(() => {
    window.__errors = 0
    const log = console.error
    console.error = (...a) => {
      window.__errors++
      if (!String(a[0]).includes('listener failed')) log(...a)
    }
  })
  await deliver(page, batch)

  await page.waitForSelector('.result-panel')
  assert.equal(await page.$eval('.app-footer', (e) => e.lastChild.textContent), `检测完成 · ${n} 项`)
  assert.deepEqual(
    await page.$$eval('.result-summary .stat-item', (els) => els.map((e) => e.textContent)),
    [`✅ 通过 ${n / 4}`, `❌ 异常 ${n / 4}`, `⚠️ 错误 ${n / 4}`, `ℹ️ 信息 ${n / 4}`],
  )
  const seen = await page.evaluate(() => window.__seen)
  assert.equal(seen.length, 2 * n)
  seen.forEach((s, k) => assert.deepEqual(s, [recording, Math.floor(k / 2) + 1, k % 2 ? 'done' : 'scanning']))
  assert.equal(await page.evaluate(() => window.__errors), 2 * n)

  // The page then drops its subscription; a late event of the same batch form reaches nobody.
  const unlisten = await call(page, 'plugin:event|unlisten')
  assert.deepEqual(unlisten.args, { event: 'scan-progress', eventId: listen.args.handler })
  await deliver(page, [[0, [listen.args.handler], 'scan-progress', { current: 1, total: 1, item_name: 'x', status: 'done', result: results[0] }]])
  assert.equal(await page.$eval('.app-footer', (e) => e.lastChild.textContent), `检测完成 · ${n} 项`)
  assert.deepEqual(pageErrors, [])
})

// The shell loads the page again after its process failed, naming the calls still running: the page
// adopts the scan and shows its results when its answer comes; without a scan to adopt it shows the
// last results. An ordinary start asks for neither.
it('a page loaded again takes the scan that ran across it, or the last results', async (t) => {
  const results = [
    { id: 'a', category: 'VDI', name: '目录一', severity: 'error', status: 'pass', message: '存在', details: null },
    { id: 'b', category: 'VOI', name: '目录二', severity: 'info', status: 'fail', message: '不存在', details: null },
  ]
  const sent = (page) => page.evaluate(() => window.__posted.map((m) => m.cmd ?? `adopt ${m.adopt}`))

  const ordinary = await open(t)
  await call(ordinary.page, 'get_config_version')
  assert.deepEqual((await sent(ordinary.page)).filter((c) => c.startsWith('adopt') || c === 'get_last_results'), [])

  // A scan still running: its later events show, then its answer.
  const running = await open(t, '?recovered=1&check_app_update=7&start_scan=42')
  const listen = await call(running.page, 'plugin:event|listen')
  await deliver(running.page, [[1, listen.id, true, listen.args.handler]])
  // Every named call is adopted, in the address's order, before anything else.
  assert.deepEqual((await sent(running.page)).slice(0, 2), ['adopt 7', 'adopt 42'])
  const adopt = await running.page.waitForFunction(() => window.__posted.find((m) => m.adopt === 42))
  const { id } = await adopt.jsonValue()
  await deliver(running.page, [[0, [listen.args.handler], 'scan-progress', { current: 2, total: 2, item_name: '目录二', status: 'scanning', result: null }]])
  await running.page.waitForSelector('.progress-panel')
  await running.page.evaluate(([i, r]) => window.__ORVANE__.__deliver([[1, i, true, r]]), [id, results])
  await running.page.waitForSelector('.result-panel')
  assert.equal(await running.page.$eval('.app-footer', (e) => e.lastChild.textContent), '检测完成 · 2 项')
  assert.ok(!(await sent(running.page)).includes('start_scan'))

  // The scan's answer was gone with the page before: the last results instead.
  const finished = await open(t, '?recovered=1&start_scan=42')
  const listen2 = await call(finished.page, 'plugin:event|listen')
  await deliver(finished.page, [[1, listen2.id, true, listen2.args.handler]])
  const adopt2 = await (await finished.page.waitForFunction(() => window.__posted.find((m) => m.adopt !== undefined))).jsonValue()
  await finished.page.evaluate((i) => window.__ORVANE__.__deliver([[1, i, false, '没有可接续的调用']]), adopt2.id)
  const last = await call(finished.page, 'get_last_results')
  await deliver(finished.page, [[1, last.id, true, results]])
  await finished.page.waitForSelector('.result-panel')
  assert.equal(await finished.page.$$eval('.error-banner', (els) => els.length), 0)

  // No scan ran across the reload, and none ever finished: the start page.
  const none = await open(t, '?recovered=1')
  const last2 = await call(none.page, 'get_last_results')
  await deliver(none.page, [[1, last2.id, true, null]])
  await none.page.waitForFunction(() => window.__posted.some((m) => m.cmd === 'get_last_results' && m.answered))
  assert.equal(await none.page.$$eval('.result-panel, .progress-panel, .error-banner', (els) => els.length), 0)
  for (const p of [ordinary, running, finished, none]) assert.deepEqual(p.pageErrors, [])
})

// The bridge adopts every call the address names at document start, before the page sends anything
// (names as the shell writes them, percent-encoded), confirms each batch's replies it settled, and
// sends the document's token with every message. The page shows each adopted answer where its control
// shows its own: the scan's results or its failure, the report's path, the download's failure (which
// the page's own silent update check leaves as it is).
it('a page loaded again adopts what it is owed first, confirms it, and shows each answer in its place', async (t) => {
  const results = [{ id: 'a', category: 'VDI', name: '目录一', severity: 'error', status: 'pass', message: '存在', details: null }]
  const { page, pageErrors } = await open(
    t,
    '?recovered=1&doc=d3&start_scan=42&export_report=43&download_app_update=44&x=abc&a%23b%26c%3D1=46',
  )
  await call(page, 'get_config_version')
  const posted = () => page.evaluate(() => window.__posted)
  const first = (await posted()).slice(0, 5)
  assert.deepEqual(first.slice(0, 4).map((m) => m.adopt), [42, 43, 44, 46])
  assert.equal(first[4].adopt, undefined)
  const [scan, report, download] = first
  const listen = await call(page, 'plugin:event|listen')
  await deliver(page, [[1, listen.id, true, listen.args.handler]])
  await page.evaluate((b) => window.__ORVANE__.__deliver(b), [
    [1, 999, true, 'not a call of this page'],
    [1, scan.id, true, results],
    [1, report.id, true, 'C:\\tool\\故障检测报告.html'],
    [1, download.id, false, '下载新版本失败: 超时'],
  ])
  await page.waitForSelector('.result-panel')
  await page.waitForSelector('.report-export .action-msg')
  assert.equal(await page.$eval('.report-export .action-msg', (e) => e.textContent), '报告已保存: C:\\tool\\故障检测报告.html')
  await page.waitForSelector('.app-update-panel')
  assert.equal(await page.$eval('.app-update-panel', (e) => e.textContent), '下载失败: 下载新版本失败: 超时')
  const taken = (await posted()).filter((m) => m.taken).map((m) => m.taken)
  assert.deepEqual(taken, [[listen.id], [scan.id, report.id, download.id]])
  assert.ok(!(await posted()).some((m) => m.cmd === 'get_last_results' || m.cmd === 'start_scan'))
  assert.deepEqual((await posted()).filter((m) => m.doc !== 'd3'), [])

  // The page's own silent update check, 2 s after it appeared, finds the update the running program still
  // lacks: the download's answer stays as it was, and the download is not offered again.
  const label = () => page.$eval('.app-update-btn', (e) => e.textContent)
  const check = await call(page, 'check_app_update')
  await page.waitForFunction(() => document.querySelector('.app-update-btn').textContent === '⬆️ 检查中...')
  const update = { has_update: true, current_version: '1.0.1', latest_version: '1.1.0', filename: 'orvane.exe', size: 1, notes: '', message: '发现新版本 1.1.0' }
  await deliver(page, [[1, check.id, true, update]])
  await page.waitForFunction(() => document.querySelector('.app-update-btn').textContent !== '⬆️ 检查中...')
  assert.equal(await page.$eval('.app-update-panel', (e) => e.textContent), '下载失败: 下载新版本失败: 超时')
  assert.equal(await label(), '⬆️ 程序更新')

  // A failed scan's message, as the page shows its own scan's failure.
  const failed = await open(t, '?recovered=1&start_scan=42')
  await call(failed.page, 'get_config_version')
  const adopt = (await failed.page.evaluate(() => window.__posted[0]))
  assert.equal(adopt.adopt, 42)
  const listen2 = await call(failed.page, 'plugin:event|listen')
  await deliver(failed.page, [
    [1, listen2.id, true, listen2.args.handler],
    [1, adopt.id, false, '保存报告失败: 磁盘已满'],
  ])
  await failed.page.waitForSelector('.error-banner')
  assert.equal(await failed.page.$eval('.error-banner', (e) => e.textContent), '⚠️ 检测出错: 保存报告失败: 磁盘已满')
  assert.ok(!(await failed.page.evaluate(() => window.__posted)).some((m) => m.cmd === 'get_last_results'))
  assert.deepEqual([...pageErrors, ...failed.pageErrors], [])
})
