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

// Every 50th name is 180 CJK characters and wraps, so rows differ in height. Stepping through the list a
// view at a time, down and back up, shows every row, and the list's own redraw after a scroll (rows drawn
// and measured anew, empty boxes resized) never moves what the view shows. A row that arrives while the
// list is scrolled up leaves the view showing rows until the list is brought to that row.
it('walks a progress list of rows of different heights a view at a time', async (t) => {
  const { page } = await open(t, { auto: BASE, clock: false })
  // The program's web view does not keep the content in place by itself when boxes above the view change
  // height (scroll anchoring); Chromium would hide the list's own faults with it.
  await page.addStyleTag({ content: '* { overflow-anchor: none !important; }' })
  await page.click('.scan-button')
  await waitPending(page, 'start_scan')
  const n = 3000
  const filler = '网络连通性与服务状态检测'.repeat(20)
  const nameOf = (i) => (i % 50 === 49 ? `检测项 ${i + 1} ${filler}`.slice(0, 180) : `检测项 ${i + 1}`)
  const names = Array.from({ length: n }, (_, i) => nameOf(i))
  await page.evaluate((list) => {
    list.forEach((name, i) =>
      window.__mock.emit('scan-progress', { current: i + 1, total: list.length + 5, item_name: name, status: 'scanning', result: null }),
    )
  }, names)
  await page.waitForFunction((last) => [...document.querySelectorAll('.progress-name')].at(-1)?.textContent === last, names.at(-1))
  const tall = await page.$eval('.progress-panel', (el) => {
    const hs = [...el.querySelectorAll('.progress-item')].map((e) => e.getBoundingClientRect().height)
    return { low: Math.min(...hs), high: Math.max(...hs) }
  })
  assert.ok(tall.high > 2.5 * tall.low, `rows of ${JSON.stringify(tall)} px: the long names wrap`)

  const walk = await page.evaluate(
    () =>
      new Promise((resolve) => {
        const panel = document.querySelector('.progress-panel')
        const box = panel.getBoundingClientRect()
        const number = (e) => Number(/^检测项 (\d+)/.exec(e.querySelector('.progress-name').textContent)[1])
        // The rows meeting the visible part, by number, with their place in the window.
        const inView = () => {
          const rows = new Map()
          for (const e of panel.getElementsByClassName('progress-item')) {
            const r = e.getBoundingClientRect()
            if (r.bottom > box.top && r.top < box.top + panel.clientHeight) rows.set(number(e), r.top)
          }
          return rows
        }
        const at = (y) => {
          const e = document.elementFromPoint(box.left + box.width / 2, y)?.closest('.progress-item')
          return e ? number(e) : null
        }
        const seen = new Set()
        const faults = []
        let direction = 1
        let steps = 0
        let before = null
        const tick = () => {
          // What the frame after the scroll shows, once the list has drawn and measured for it.
          const settled = inView()
          for (const k of settled.keys()) seen.add(k)
          if (before) {
            for (const [k, y] of before.rows) {
              if (settled.has(k) && Math.abs(settled.get(k) - y) > 1) {
                faults.push(`step ${steps}: row ${k} moved from ${y} to ${settled.get(k)} after the redraw`)
                break
              }
            }
          }
          const max = panel.scrollHeight - panel.clientHeight
          if (direction === 1 && panel.scrollTop >= max - 1) direction = -1
          else if (direction === -1 && panel.scrollTop <= 0) return resolve({ seen: [...seen], faults, steps })
          panel.scrollTop += direction * panel.clientHeight
          steps += 1
          // What the frame of the scroll itself shows, drawn before the list heard of the scroll.
          const rows = inView()
          for (const k of rows.keys()) seen.add(k)
          const points = [at(box.top + 12), at(box.top + panel.clientHeight / 2), at(box.top + panel.clientHeight - 12)]
          if (points.includes(null)) faults.push(`step ${steps}: no row at ${points} (scrollTop ${panel.scrollTop})`)
          before = { rows }
          requestAnimationFrame(tick)
        }
        panel.scrollTop = 0
        requestAnimationFrame(tick)
      }),
  )
  assert.deepEqual(walk.faults.slice(0, 5), [], `${walk.faults.length} faults in ${walk.steps} steps`)
  const missed = names.map((_, i) => i + 1).filter((k) => !walk.seen.includes(k))
  assert.equal(missed.length, 0, `never shown: ${missed.length} rows, from ${missed.slice(0, 10)}`)

  // New rows, long and short, each arriving while the list is scrolled up.
  const arrivals = await page.evaluate(
    ([newNames, total]) =>
      new Promise((resolve) => {
        const panel = document.querySelector('.progress-panel')
        const box = panel.getBoundingClientRect()
        const at = (y) => document.elementFromPoint(box.left + box.width / 2, y)?.closest('.progress-item')?.querySelector('.progress-name').textContent ?? null
        const points = () => [at(box.top + 12), at(box.top + panel.clientHeight / 2), at(box.top + panel.clientHeight - 12)]
        const out = []
        const plan = []
        newNames.forEach((name, i) => {
          plan.push(() => (panel.scrollTop = (i / newNames.length) * (panel.scrollHeight - panel.clientHeight) * 0.8))
          plan.push(() => {
            out.push({ name, kind: 'scrolled up', points: points() })
            window.__mock.emit('scan-progress', { current: total - newNames.length + i + 1, total, item_name: name, status: 'scanning', result: null })
          })
          plan.push(() => out.push({ name, kind: 'arrived', points: points() }))
          plan.push(() => {
            const rows = panel.getElementsByClassName('progress-item')
            const last = rows[rows.length - 1].getBoundingClientRect()
            out.push({
              name,
              kind: 'newest',
              points: points(),
              newest: rows[rows.length - 1].querySelector('.progress-name').textContent,
              inView: last.top >= box.top && last.bottom <= box.top + panel.clientHeight + 0.5,
            })
          })
        })
        const tick = () => {
          plan.shift()()
          if (plan.length > 0) requestAnimationFrame(tick)
          else resolve(out)
        }
        requestAnimationFrame(tick)
      }),
    [[`检测项 ${n + 1} ${filler}`.slice(0, 180), `检测项 ${n + 2}`, `检测项 ${n + 3} ${filler}`.slice(0, 180), `检测项 ${n + 4}`, `检测项 ${n + 5}`], n + 5],
  )
  for (const f of arrivals) {
    assert.ok(!f.points.includes(null), `an empty box in view: ${JSON.stringify(f)}`)
    if (f.kind === 'newest') assert.ok(f.newest === f.name && f.inView, JSON.stringify(f))
  }
  await settle(page, 'start_scan', true, [])
})

// Walking the results keeps nothing of what was drawn: back where it started, after a forced garbage
// collection, the page holds as many nodes and listeners as it did when the results first showed. And a
// walk a view at a time refills the card elements in the document rather than making new ones: the web
// view frees dropped elements only when its garbage collector runs, which their memory does not prompt.
it('keeps no nodes or listeners of the cards it drew while the results are walked', async (t) => {
  const { page } = await open(t, { auto: BASE, clock: false })
  await page.click('.scan-button')
  await waitPending(page, 'start_scan')
  const n = 20_000
  const list = Array.from({ length: n }, (_, i) =>
    r(`i${i}`, ['VDI', '本机网络', '外设'][i % 3], `检测项 ${i + 1}`, ['pass', 'fail', 'info'][i % 3], 'warning', `结果 ${i + 1}`, i % 4 ? null : `详情 ${i + 1}\n第二行`),
  )
  await settle(page, 'start_scan', true, list)
  await page.waitForSelector('.result-panel')
  const frames = (k) => page.evaluate((count) => new Promise((resolve) => {
    const step = (left) => (left === 0 ? resolve() : requestAnimationFrame(() => step(left - 1)))
    step(count)
  }), k)
  await frames(3)
  const cdp = await page.context().newCDPSession(page)
  const counters = async () => {
    for (let i = 0; i < 3; i++) await cdp.send('HeapProfiler.collectGarbage')
    const { nodes, jsEventListeners } = await cdp.send('Memory.getDOMCounters')
    return { nodes, listeners: jsEventListeners, cards: await page.$$eval('.result-card', (els) => els.length) }
  }
  const first = await counters()

  // 400 steps of a view down, 100 jumps, ten cards opened and closed, then back to the top.
  const walk = await page.evaluate(() => new Promise((resolve) => {
    const root = document.scrollingElement
    const known = new WeakSet(document.querySelectorAll('.result-card'))
    let made = 0
    let most = 0
    const watch = new MutationObserver((records) => {
      for (const rec of records) {
        for (const node of rec.addedNodes) {
          if (node.nodeType !== 1) continue
          for (const card of [node, ...node.querySelectorAll('.result-card')]) {
            if (card.classList.contains('result-card') && !known.has(card)) {
              known.add(card)
              made += 1
            }
          }
        }
      }
    })
    watch.observe(document.querySelector('.result-panel'), { childList: true, subtree: true })
    let k = 0
    let seed = 7
    const tick = () => {
      if (k === 400) watch.disconnect()
      most = Math.max(most, document.getElementsByClassName('result-card').length)
      if (k < 400) root.scrollTop += root.clientHeight
      else {
        seed = (seed * 1103515245 + 12345) % 2 ** 31
        root.scrollTop = (seed / 2 ** 31) * (root.scrollHeight - root.clientHeight)
      }
      if (++k < 500) requestAnimationFrame(tick)
      else resolve({ made, most })
    }
    requestAnimationFrame(tick)
  }))
  for (let k = 0; k < 10; k++) {
    await page.evaluate((f) => window.scrollTo(0, f * (document.scrollingElement.scrollHeight - innerHeight)), k / 10)
    await frames(2)
    await page.locator('.result-card-main').nth(3).click()
    await frames(1)
    await page.locator('.result-card-main').nth(3).click()
  }
  await page.evaluate(() => window.scrollTo(0, 0))
  await frames(3)
  const last = await counters()
  // Three sections: the cards of each are made when the walk first reaches it, a few more where the view
  // holds more cards than before.
  assert.ok(walk.made <= 4 * walk.most, `${walk.made} card elements made in 400 steps, at most ${walk.most} drawn`)
  assert.equal(last.cards, first.cards, JSON.stringify({ first, last }))
  assert.ok(last.nodes <= first.nodes + 20 && last.listeners <= first.listeners + 5, JSON.stringify({ first, last }))
})
