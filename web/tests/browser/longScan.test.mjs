// Long scans in the built page in Chromium, through the mocked shell object: only the part of the
// progress list and of the results near the view is in the document.
import assert from 'node:assert/strict'
import { after, before, it } from 'node:test'
import { openPage, startServer } from './harness.mjs'

let server
before(async () => {
  server = await startServer()
})
after(async () => {
  await server?.close()
})

const BASE = { get_config_version: { value: '2024.12' } }
const waitPending = (page, cmd) => page.waitForFunction((c) => window.__mock.pendingCommands().includes(c), cmd)
const settle = (page, cmd, ok, value) => page.evaluate(([c, o, v]) => window.__mock.settle(c, o, v), [cmd, ok, value])
const r = (id, category, name, status, severity, message, details = null) => ({
  id,
  category,
  name,
  severity,
  status,
  message,
  details,
})

async function open(t, opts) {
  const opened = await openPage(server.url, opts)
  t.after(() => opened.close())
  return opened
}

it('keeps only the part of a long scan near the view in the document', async (t) => {
  // Real time: the blocks are drawn and dropped as their observer reports.
  const { page } = await open(t, { auto: BASE, clock: false })
  await page.click('.scan-button')
  await waitPending(page, 'start_scan')
  const n = 5000
  const list = Array.from({ length: n }, (_, i) =>
    r(`i${i}`, 'VDI', `检测项 ${i + 1}`, i % 2 ? 'pass' : 'fail', 'warning', `结果 ${i + 1}`, i % 2 ? null : `详情 ${i + 1}`),
  )
  await page.evaluate((rs) => {
    rs.forEach((res, i) => {
      window.__mock.emit('scan-progress', { current: i + 1, total: rs.length, item_name: res.name, status: 'scanning', result: null })
      window.__mock.emit('scan-progress', { current: i + 1, total: rs.length, item_name: res.name, status: 'done', result: res })
    })
  }, list)
  await page.waitForFunction((total) => document.querySelector('.scan-button-text').textContent === `扫描中 ${total}/${total}`, n)
  const drawnRows = () => page.$$eval('.progress-item', (els) => els.map((e) => e.textContent))
  let rows = await drawnRows()
  assert.ok(rows.length > 0 && rows.length <= 300, `${rows.length} rows in the document`)
  assert.equal(rows.at(-1), `✅检测项 ${n}结果 ${n}`)
  // Scrolled to the top, the first rows are drawn.
  await page.$eval('.progress-panel', (e) => (e.scrollTop = 0))
  await page.waitForFunction(() => document.querySelector('.progress-item')?.textContent === '❌检测项 1结果 1')
  assert.ok((await drawnRows()).length <= 300)

  await settle(page, 'start_scan', true, list)
  await page.waitForSelector('.result-panel')
  assert.equal(await page.$eval('.category-section .category-count', (e) => e.textContent), `${n / 2} 项异常${n} 项`)
  const drawnCards = () => page.$$eval('.result-card .result-name', (els) => els.map((e) => e.textContent))
  let cards = await drawnCards()
  assert.ok(cards.length > 0 && cards.length <= 500, `${cards.length} cards in the document`)
  // Failures first, in list order; then passes. Close the first card, go to the end and back.
  assert.equal(cards[0], '检测项 1')
  await page.click('.result-card .result-card-main')
  assert.equal(await page.locator('.result-card').first().locator('.result-details').count(), 0)
  await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight))
  await page.waitForFunction((last) => [...document.querySelectorAll('.result-name')].at(-1)?.textContent === last, `检测项 ${n}`)
  cards = await drawnCards()
  assert.ok(cards.length <= 500, `${cards.length} cards in the document`)
  assert.ok(!cards.includes('检测项 1'))
  await page.evaluate(() => window.scrollTo(0, 0))
  await page.waitForFunction(() => document.querySelector('.result-card .result-name')?.textContent === '检测项 1')
  assert.equal(await page.locator('.result-card').first().locator('.result-details').count(), 0)
  assert.equal(await page.locator('.result-card').nth(1).locator('.result-details').textContent(), '详情 3')
})
