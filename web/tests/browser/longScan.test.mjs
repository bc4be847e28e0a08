// Long scans in the built page in Chromium, through the mocked shell object: only the part of the
// progress list and of the results near the view is in the document.
import assert from 'node:assert/strict'
import { after, before, it } from 'node:test'
import { BASE, openPage, result as r, settle, startServer, waitPending } from './harness.mjs'

let server
before(async () => {
  server = await startServer()
})
after(async () => {
  await server?.close()
})

async function open(t, opts) {
  const opened = await openPage(server.url, opts)
  t.after(() => opened.close())
  return opened
}

it('keeps only the part of a long scan near the view in the document', async (t) => {
  // Real time: the lists are drawn again as they scroll and as the results come in.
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

// In every frame of a scroll, the points at the top, middle and bottom of the visible part show a row or
// a card, never an empty box: the entries drawn follow the scroll before the frame is painted.
it('shows the rows and cards in view in every frame while scrolling', async (t) => {
  const { page } = await open(t, { auto: BASE, clock: false })
  await page.click('.scan-button')
  await waitPending(page, 'start_scan')
  const n = 3000
  await page.evaluate((count) => {
    for (let i = 1; i <= count; i++) {
      window.__mock.emit('scan-progress', { current: i, total: count, item_name: `检测项 ${i}`, status: 'scanning', result: null })
    }
  }, n)
  await page.waitForFunction((count) => document.querySelector('.scan-button-text').textContent === `扫描中 ${count}/${count}`, n)

  // Scrolls by 300 px in each of `frames` frames and reads what each frame shows at once (the scroll is
  // painted in the frame it happens in); then jumps to far places, where the frame after the jump counts.
  const everyFrame = (frames, kind) =>
    page.evaluate(
      ([count, which]) =>
        new Promise((resolve) => {
          const panel = which === 'rows' ? document.querySelector('.progress-panel') : document.scrollingElement
          const max = () => panel.scrollHeight - panel.clientHeight
          const plan = [{ to: () => 0, read: false }, { read: true }]
          for (let k = 1; k < count; k++) plan.push({ to: () => k * 300, read: true })
          for (const f of [0.5, 0.1, 0.9, 0.3, 1]) plan.push({ to: () => f * max(), read: false }, { read: true })
          const seen = []
          const at = (box, y) => {
            const e = document.elementFromPoint(box.left + box.width / 2, y)
            const entry = e?.closest(which === 'rows' ? '.progress-item' : '.result-card, .category-header')
            return entry ? (entry.querySelector('.progress-name, .result-name, .category-name')?.textContent ?? null) : null
          }
          const tick = () => {
            const { to, read } = plan.shift()
            if (to) panel.scrollTop = to()
            if (read) {
              // The results: the part of the window where the sections are.
              const sections = document.querySelector('.result-summary')?.nextElementSibling?.getBoundingClientRect()
              const box =
                which === 'rows'
                  ? panel.getBoundingClientRect()
                  : { top: Math.max(0, sections.top), bottom: Math.min(innerHeight, sections.bottom), left: 0, width: innerWidth }
              seen.push({
                top: panel.scrollTop,
                names: [at(box, box.top + 12), at(box, (box.top + box.bottom) / 2), at(box, box.bottom - 12)],
                drawn: document.querySelectorAll(which === 'rows' ? '.progress-item' : '.result-card').length,
              })
            }
            if (plan.length > 0) requestAnimationFrame(tick)
            else resolve(seen)
          }
          requestAnimationFrame(tick)
        }),
      [frames, kind],
    )

  const rowHeight = await page.$eval('.progress-item', (e) => e.getBoundingClientRect().height)
  for (const f of await everyFrame(30, 'rows')) {
    // Row k (from 0) spans [8 + k * h, 8 + (k + 1) * h) in the panel: exactly the rows the arithmetic says
    // (either row where a point lies within a pixel of their border).
    ;[12, 150, 288].forEach((y, i) => {
      const at = (f.top + y - 8) / rowHeight
      const rows = new Set([Math.floor(at - 1 / rowHeight), Math.floor(at + 1 / rowHeight)].map((k) => `检测项 ${k + 1}`))
      assert.ok(rows.has(f.names[i]), `${JSON.stringify(f)}: ${[...rows]} expected at ${y} px`)
    })
    assert.ok(f.drawn <= 120, JSON.stringify(f))
  }

  // Results: failures with details (open) and passes (closed), in two sections.
  const list = Array.from({ length: n }, (_, i) =>
    r(`i${i}`, i % 5 ? 'VDI' : '本机网络', `检测项 ${i + 1}`, i % 3 ? 'pass' : 'fail', 'warning', `结果 ${i + 1}`, i % 3 ? null : `详情 ${i + 1}`),
  )
  await settle(page, 'start_scan', true, list)
  await page.waitForSelector('.result-panel')
  const frames = await everyFrame(400, 'cards')
  assert.ok(Math.max(...frames.map((f) => f.top)) > 100_000, 'the page scrolled')
  // The order the cards are shown in: each section's failures, then its passes.
  const order = new Map()
  for (const cat of ['VDI', '本机网络']) {
    order.set(cat, order.size)
    for (const rank of ['fail', 'pass']) {
      for (const x of list) if (x.category === cat && x.status === rank) order.set(x.name, order.size)
    }
  }
  for (const f of frames) {
    assert.ok(f.names.every((name) => name !== null), `an empty box in view: ${JSON.stringify(f)}`)
    const places = f.names.map((name) => order.get(name))
    assert.ok(places[0] <= places[1] && places[1] <= places[2], JSON.stringify(f))
    assert.ok(f.drawn <= 150, JSON.stringify(f))
  }
  // The bottom of the page is reached and shows the last card.
  await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight))
  await page.waitForFunction((last) => [...document.querySelectorAll('.result-name')].at(-1)?.textContent === last, list.filter((x) => x.category === '本机网络' && x.status === 'pass').at(-1).name)
})
