// The built page in Chromium, driven through the mocked shell object.
import assert from 'node:assert/strict'
import { mkdirSync } from 'node:fs'
import { after, before, describe, it as nodeIt } from 'node:test'
import { fileURLToPath } from 'node:url'
import { BASE, openPage, result as r, settle, startServer, waitPending } from './harness.mjs'

// Every test ends within a minute unless it says otherwise (set per test: Node 18 has no --test-timeout).
function it(name, options, fn) {
  if (typeof options === 'function') [options, fn] = [{}, options]
  return nodeIt(name, { timeout: 60_000, ...options }, fn)
}

const SHOTS = fileURLToPath(new URL('../../test-results/', import.meta.url))

let server
before(async () => {
  server = await startServer()
})
after(async () => {
  await server?.close()
})

/** Opens the page for one test and closes its browser when the test ends, passed or not. */
async function open(t, opts) {
  const opened = await openPage(server.url, opts)
  t.after(() => opened.close())
  return opened
}

const texts = (page, sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent))
const classes = (page, sel) => page.$$eval(sel, (els) => els.map((e) => e.className))
const style = (page, sel, prop) => page.$eval(sel, (e, p) => getComputedStyle(e)[p], prop)
const emit = (page, payloads) => page.evaluate((ps) => ps.forEach((p) => window.__mock.emit('scan-progress', p)), payloads)

// A check list with an unknown category first, known ones out of order, every status and severity,
// and two results that share an id.
const RESULTS = [
  r('usb', '外设', 'USB 存储', 'pass', 'info', '未发现异常'),
  r('net1', '本机网络', '网关连通', 'fail', 'error', 'Ping 192.168.1.1 失败', 'Request timed out.\n100% packet loss'),
  r('vdi1', 'VDI', '云桌面客户端', 'pass', 'error', '进程运行中'),
  r('vdi2', 'VDI', '客户端版本', 'info', 'info', '版本 5.2.0.1'),
  r('net2', '本机网络', 'DNS 配置', 'pass', 'warning', '已配置 2 个 DNS'),
  r('svc', '本机功能服务', '打印服务', 'error', 'warning', '缺少 wmi_class 参数'),
  r('vdi3', 'VDI', '显卡驱动', 'fail', 'warning', '驱动版本过旧', 'found 1.0\nexpected >= 2.0'),
  r('dup', '电子教室', '教师端', 'pass', 'Error', '可达'),
  r('dup', '电子教室', '学生端', 'fail', '', '端口未开放'),
  r('kbd', '外设', '键盘状态', 'info', 'info', '无按键卡住'),
]

const scanningOf = (i, name) => ({ current: i + 1, total: RESULTS.length, item_name: name, status: 'scanning', result: null })
const doneOf = (i, res) => ({ current: i + 1, total: RESULTS.length, item_name: res.name, status: 'done', result: res })

async function runWholeScan(page) {
  await page.click('.scan-button')
  await waitPending(page, 'start_scan')
  assert.deepEqual(await texts(page, '.scan-button-text'), ['扫描中 '])
  assert.equal(await page.locator('.progress-bar-track').count(), 0)
  // All payloads of the first three items arrive in one task, between two renders.
  await emit(page, [scanningOf(0, RESULTS[0].name), doneOf(0, RESULTS[0]), scanningOf(1, RESULTS[1].name), doneOf(1, RESULTS[1]), scanningOf(2, RESULTS[2].name)])
  await page.waitForFunction(() => document.querySelectorAll('.progress-item').length === 3)
  assert.deepEqual(await texts(page, '.progress-item'), [
    '✅USB 存储未发现异常',
    '❌网关连通Ping 192.168.1.1 失败',
    '🔍云桌面客户端检测中...',
  ])
  assert.deepEqual(await texts(page, '.scan-button-text'), ['扫描中 3/10'])
  assert.equal(await page.$eval('.progress-bar-fill', (e) => e.style.width), '30%')
  assert.equal(await page.$eval('.scan-button', (e) => e.disabled), true)
  for (let i = 2; i < RESULTS.length; i++) {
    await emit(page, i === 2 ? [doneOf(i, RESULTS[i])] : [scanningOf(i, RESULTS[i].name), doneOf(i, RESULTS[i])])
  }
  // Two items share the name of no other, so one row each.
  await page.waitForFunction((n) => document.querySelectorAll('.progress-item').length === n, RESULTS.length)
  await settle(page, 'start_scan', true, RESULTS)
  await page.waitForSelector('.result-panel')
}

describe('the page in Chromium', () => {
  it('runs a whole scan and shows grouped results', async (t) => {
    const { page, consoleErrors, pageErrors } = await open(t, { auto: BASE })
    assert.equal(await page.title(), 'Orvane工具')
    await page.waitForSelector('.config-badge')
    assert.deepEqual(await texts(page, '.config-badge'), ['配置 v2024.12'])
    assert.deepEqual(await texts(page, '.header-icon'), ['🖥'])
    assert.deepEqual(await texts(page, '.scan-button-text'), ['▶ 开始检测'])
    await page.waitForFunction(() => document.querySelector('.app-footer').textContent === '主程序版本 v1.0.1')

    await runWholeScan(page)
    assert.equal(await page.locator('.progress-panel').count(), 0)
    assert.deepEqual(await page.evaluate(() => window.__mock.unlistened), ['scan-progress'])
    assert.deepEqual(await texts(page, '.scan-button-text'), ['🔄 重新扫描'])
    assert.deepEqual(await texts(page, '.app-footer span'), ['主程序版本 v1.0.1', '检测完成 · 10 项'])
    assert.deepEqual(await texts(page, '.stat-item'), ['✅ 通过 4', '❌ 异常 3', '⚠️ 错误 1', 'ℹ️ 信息 2'])

    assert.deepEqual(await texts(page, '.category-name'), ['VDI', '电子教室', '本机网络', '本机功能服务', '外设'])
    assert.deepEqual(await classes(page, '.category-section'), [
      'category-section has-issues',
      'category-section has-issues',
      'category-section has-issues',
      'category-section has-issues',
      'category-section',
    ])
    assert.deepEqual(await texts(page, '.category-count'), ['1 项异常3 项', '1 项异常2 项', '1 项异常2 项', '1 项', '2 项'])
    assert.equal(await style(page, '.category-section.has-issues', 'borderLeftColor'), 'rgb(239, 68, 68)')

    // Cards: failures first, then errors, passes, infos; both cards with the shared id are there.
    assert.deepEqual(await texts(page, '.result-name'), ['显卡驱动', '云桌面客户端', '客户端版本', '学生端', '教师端', '网关连通', 'DNS 配置', '打印服务', 'USB 存储', '键盘状态'])
    assert.deepEqual(await texts(page, '.result-icon'), ['❌', '✅', 'ℹ️', '❌', '✅', '❌', '✅', '⚠️', '✅', 'ℹ️'])
    assert.deepEqual(await texts(page, '.severity-tag'), ['警告', '严重', '信息', '信息', '信息', '严重', '警告', '警告', '信息', '信息'])
    assert.deepEqual(await classes(page, '.severity-tag'), ['severity-tag tag-warning', 'severity-tag tag-error', 'severity-tag tag-info', 'severity-tag tag-info', 'severity-tag tag-info', 'severity-tag tag-error', 'severity-tag tag-warning', 'severity-tag tag-warning', 'severity-tag tag-info', 'severity-tag tag-info'])
    assert.equal(await style(page, '.tag-error', 'color'), 'rgb(220, 38, 38)')

    // Failures with details start open.
    assert.deepEqual(await texts(page, '.result-details'), ['found 1.0\nexpected >= 2.0', 'Request timed out.\n100% packet loss'])
    assert.deepEqual(await texts(page, '.expand-icon'), ['▲', '▲'])
    assert.equal(await style(page, '.result-details', 'whiteSpace'), 'pre-wrap')

    mkdirSync(SHOTS, { recursive: true })
    await page.screenshot({ path: `${SHOTS}finished-scan.png`, fullPage: true })

    await page.locator('.result-card-main', { hasText: '显卡驱动' }).click()
    assert.deepEqual(await texts(page, '.expand-icon'), ['▼', '▲'])
    assert.deepEqual(await texts(page, '.result-details'), ['Request timed out.\n100% packet loss'])
    await page.locator('.result-card-main', { hasText: '显卡驱动' }).click()
    assert.deepEqual(await texts(page, '.expand-icon'), ['▲', '▲'])

    // A new scan: results and completion text go at once, the list starts empty.
    await page.click('.scan-button')
    await waitPending(page, 'start_scan')
    assert.equal(await page.locator('.result-panel').count(), 0)
    assert.deepEqual(await texts(page, '.app-footer span'), ['主程序版本 v1.0.1'])
    assert.equal(await page.locator('.progress-item').count(), 0)
    await settle(page, 'start_scan', true, [])
    await page.waitForFunction(() => document.querySelector('.app-footer').textContent.includes('检测完成 · 0 项'))
    assert.equal(await page.locator('.report-export').count(), 0)

    assert.deepEqual(consoleErrors, [])
    assert.deepEqual(pageErrors, [])
    // The page asks for its three embedded files and nothing else.
    assert.deepEqual([...server.requested].filter((p) => p !== '/favicon.ico').sort(), [
      '/assets/index-B1ZgVBaJ.css',
      '/assets/index-srievRVb.js',
      '/index.html',
    ])
  })

  it('scrolls the progress list to its newest row', async (t) => {
    // Real time: the scroll waits for the next frame.
    const { page } = await open(t, { auto: BASE, clock: false })
    await page.click('.scan-button')
    await waitPending(page, 'start_scan')
    const total = 40
    for (let i = 0; i < total; i++) {
      await emit(page, [{ current: i + 1, total, item_name: `检测项 ${i + 1}`, status: 'scanning', result: null }])
    }
    // Rows far above the visible part are not drawn: the newest row tells how many the panel holds.
    await page.waitForFunction((n) => [...document.querySelectorAll('.progress-name')].at(-1)?.textContent === `检测项 ${n}`, total)
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))))
    const box = await page.$eval('.progress-panel', (e) => ({ top: e.scrollTop, client: e.clientHeight, height: e.scrollHeight }))
    assert.ok(box.client <= 300, `panel height ${box.client}`)
    assert.ok(box.height > box.client)
    assert.ok(box.top + box.client >= box.height - 1, JSON.stringify(box))

    // Replacing a row does not scroll; a new row does.
    const frames = () => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))))
    await page.$eval('.progress-panel', (e) => (e.scrollTop = 0))
    const last = r('x', 'VDI', `检测项 ${total}`, 'pass', 'info', '正常')
    await emit(page, [{ current: total, total: total + 1, item_name: last.name, status: 'done', result: last }])
    await page.waitForFunction((t) => document.querySelector('.scan-button-text').textContent === `扫描中 ${t}/${t + 1}`, total)
    await frames()
    assert.equal(await page.$eval('.progress-panel', (e) => e.scrollTop), 0)
    await emit(page, [{ current: total + 1, total: total + 1, item_name: '新的一项', status: 'scanning', result: null }])
    await page.waitForFunction(() => [...document.querySelectorAll('.progress-name')].at(-1)?.textContent === '新的一项')
    await frames()
    const end = await page.$eval('.progress-panel', (e) => e.scrollTop + e.clientHeight - e.scrollHeight)
    assert.ok(end >= -1, String(end))
    assert.deepEqual((await texts(page, '.progress-item')).slice(-2), [`✅检测项 ${total}正常`, '🔍新的一项检测中...'])
    await settle(page, 'start_scan', true, [])
  })

  it('keeps the progress panel as tall as its rows in every frame, up to 300 px', async (t) => {
    const { page } = await open(t, { auto: BASE, clock: false })
    await page.click('.scan-button')
    await waitPending(page, 'start_scan')
    // One row for 20 frames, then one more row per frame past the first block of 50 rows; in every
    // frame, the number of rows the panel holds, its height and its scroll range. Blocks of rows away from
    // the visible part are not drawn, so the rows held are read off the newest row's name (the rows come
    // in order, the newest at the bottom, where the panel is scrolled to), not counted in the document.
    const total = 60
    const samples = await page.evaluate((n) => new Promise((resolve) => {
      const out = []
      let frame = 0
      let emitted = 0
      const step = () => {
        const el = document.querySelector('.progress-panel')
        if (el) {
          const newest = [...el.querySelectorAll('.progress-name')].at(-1)?.textContent ?? ''
          out.push({ rows: Number(/^检测项 (\d+)$/.exec(newest)?.[1] ?? NaN), client: el.clientHeight, scroll: el.scrollHeight })
        }
        if (emitted === n && frame > n + 30) return resolve(out)
        if (emitted === 0 || (frame >= 20 && emitted < n)) {
          emitted += 1
          window.__mock.emit('scan-progress', { current: emitted, total: n, item_name: `检测项 ${emitted}`, status: 'scanning', result: null })
        }
        frame += 1
        requestAnimationFrame(step)
      }
      requestAnimationFrame(step)
    }), total)
    const row = await page.$eval('.progress-item', (e) => e.getBoundingClientRect().height)
    const padding = 16
    assert.equal(samples.at(-1).rows, total)
    for (const f of samples) {
      const content = f.rows * row + padding
      const expected = { rows: f.rows, client: Math.round(Math.min(content, 300)), scroll: Math.round(content) }
      assert.ok(Math.abs(f.client - expected.client) <= 1 && Math.abs(f.scroll - expected.scroll) <= 1,
        `${JSON.stringify(f)} where ${JSON.stringify(expected)} was expected`)
    }
    // Rows just above the visible part are already drawn: scrolling back a few rows shows rows at once,
    // before the page hears of the scroll, not an empty block.
    const shown = await page.$eval('.progress-panel', (el, h) => {
      el.scrollTop -= 5 * h
      const box = el.getBoundingClientRect()
      return document.elementFromPoint(box.left + box.width / 2, box.top + 12)?.closest('.progress-item')?.textContent ?? null
    }, row)
    assert.match(shown ?? 'no row', /检测项 \d+/)
    await settle(page, 'start_scan', true, [])
  })

  it('shows a failed scan and retries it', async (t) => {
    const { page } = await open(t, { auto: BASE })
    await page.click('.scan-button')
    await waitPending(page, 'start_scan')
    await emit(page, [scanningOf(0, RESULTS[0].name), doneOf(0, RESULTS[0])])
    await settle(page, 'start_scan', false, '保存报告失败: 拒绝访问。 (os error 5)')
    await page.waitForSelector('.error-banner')
    assert.deepEqual(await texts(page, '.error-banner'), ['⚠️ 检测出错: 保存报告失败: 拒绝访问。 (os error 5)'])
    assert.equal(await style(page, '.error-banner', 'color'), 'rgb(220, 38, 38)')
    assert.deepEqual(await texts(page, '.scan-button-text'), ['🔄 重试'])
    assert.equal(await page.locator('.progress-panel').count(), 0)
    assert.equal(await page.locator('.result-panel').count(), 0)
    assert.deepEqual(await texts(page, '.app-footer span'), ['主程序版本 v1.0.1'])

    await page.click('.scan-button')
    await waitPending(page, 'start_scan')
    assert.equal(await page.locator('.error-banner').count(), 0)
    await settle(page, 'start_scan', true, RESULTS.slice(0, 1))
    await page.waitForSelector('.result-panel')
    assert.deepEqual(await texts(page, '.app-footer span'), ['主程序版本 v1.0.1', '检测完成 · 1 项'])
  })

  it('falls back to 1.0.0 when the program version cannot be read', async (t) => {
    const { page } = await open(t, { auto: { get_config_version: { value: '未知' } } })
    // The first answer may already be in; a reload asks again with the failing query in place.
    await page.addInitScript(() => {
      window.__mock.version = { error: 'denied' }
    })
    await page.reload()
    await page.waitForSelector('.config-badge')
    assert.deepEqual(await texts(page, '.config-badge'), ['配置 v未知'])
    assert.deepEqual(await texts(page, '.app-footer span'), ['主程序版本 v1.0.0'])
  })

  it('keeps both update buttons in an 800 px window whatever the length of the check-list version', async (t) => {
    // One unbroken word of 400 characters, and a short one for the ordinary look.
    for (const version of ['V'.repeat(400), '2024.12']) {
      const { page } = await open(t, { auto: { get_config_version: { value: version } } })
      await page.waitForSelector('.config-badge')
      const header = await page.evaluate(() => {
        const box = (sel) => document.querySelector(sel).getBoundingClientRect()
        const badge = document.querySelector('.config-badge')
        const root = document.scrollingElement
        return {
          sideways: root.scrollWidth - root.clientWidth,
          buttons: ['.app-update-btn', '.config-update .update-btn'].map((sel) => ({ left: box(sel).left, right: box(sel).right })),
          window: innerWidth,
          badge: { text: badge.textContent, title: badge.title, cut: badge.scrollWidth > badge.clientWidth, right: box('.config-badge').right },
          actionsLeft: box('.header-actions').left,
        }
      })
      assert.equal(header.window, 800)
      assert.equal(header.sideways, 0, JSON.stringify(header))
      for (const b of header.buttons) assert.ok(b.left >= 0 && b.right <= header.window, JSON.stringify(header))
      // The badge keeps its whole text (shown on hover), cut with an ellipsis only where it is too long.
      assert.equal(header.badge.text, `配置 v${version}`)
      assert.equal(header.badge.title, `配置 v${version}`)
      assert.equal(header.badge.cut, version.length > 100)
      assert.ok(header.badge.right <= header.actionsLeft, JSON.stringify(header))
    }
  })

  it('exports a report and shows a failed export in the error style', async (t) => {
    const { page } = await open(t, { auto: BASE })
    await runWholeScan(page)
    const button = page.locator('.export-btn')
    assert.equal(await button.textContent(), '📄 导出报告')
    await button.click()
    await waitPending(page, 'export_report')
    assert.equal(await button.textContent(), '📄 导出中...')
    assert.equal(await button.isDisabled(), true)
    await settle(page, 'export_report', true, '/opt/orvane/故障检测报告_20241214_101500.html')
    await page.waitForSelector('.action-msg')
    assert.deepEqual(await texts(page, '.action-msg'), ['报告已保存: /opt/orvane/故障检测报告_20241214_101500.html'])
    assert.equal(await style(page, '.action-msg', 'color'), 'rgb(34, 197, 94)')

    await button.click()
    await waitPending(page, 'export_report')
    assert.equal(await page.locator('.action-msg').count(), 0)
    await settle(page, 'export_report', false, '保存报告失败: 磁盘已满')
    await page.waitForSelector('.action-msg')
    assert.deepEqual(await texts(page, '.action-msg'), ['导出失败'])
    assert.equal(await style(page, '.action-msg', 'color'), 'rgb(239, 68, 68)')
    assert.equal(await button.isDisabled(), false)
    // The back end's reason is not shown by the frame in phase "done".
    assert.equal(await page.locator('.error-banner').count(), 0)
  })

  it('runs both update controls through their silent and pressed checks', async (t) => {
    const { page, consoleErrors } = await open(t, { auto: BASE })
    const appButton = page.locator('.app-update-btn')
    const cfgButton = page.locator('.update-btn')
    assert.equal(await appButton.textContent(), '⬆️ 程序更新')
    assert.equal(await cfgButton.textContent(), '🔄 更新配置')

    await page.clock.runFor(1999)
    assert.deepEqual(await page.evaluate(() => window.__mock.pendingCommands()), [])
    await page.clock.runFor(1)
    await waitPending(page, 'check_app_update')
    assert.equal(await appButton.textContent(), '⬆️ 检查中...')
    assert.equal(await appButton.isDisabled(), true)
    await settle(page, 'check_app_update', true, {
      has_update: true,
      current_version: '1.0.1',
      latest_version: '1.1.0',
      filename: 'orvane.exe',
      size: 1572864,
      notes: '修复若干问题\n提升稳定性',
      message: '发现新版本 1.1.0（当前 1.0.1）',
    })
    await page.waitForSelector('.app-update-panel')
    assert.equal(await appButton.textContent(), '⬆️ 有新版本')
    assert.deepEqual(await texts(page, '.app-update-panel > *'), [
      '发现新版本 1.1.0（当前 1.0.1）',
      '文件：orvane.exe大小：1.5 MB',
      '修复若干问题\n提升稳定性',
      '⬇️ 下载新版本',
    ])
    assert.equal(await style(page, '.app-update-msg.warn-msg', 'color'), 'rgb(217, 119, 6)')

    // The check-list control checks silently at 3 s; nothing newer keeps it closed.
    assert.equal(await page.evaluate(() => window.__mock.calls.includes('check_config_update_available')), false)
    await page.clock.runFor(1000)
    await waitPending(page, 'check_config_update_available')
    await settle(page, 'check_config_update_available', true, {
      has_update: false,
      current_version: '2024.12',
      latest_version: null,
      message: '已是最新版本',
    })
    await page.waitForFunction(() => document.querySelector('.update-btn').textContent === '🔄 更新配置')
    assert.equal(await page.locator('.config-update-panel').count(), 0)

    // Download: first it fails, then it succeeds.
    await page.click('.app-update-panel .download-btn')
    await waitPending(page, 'download_app_update')
    assert.deepEqual(await texts(page, '.app-update-panel .download-btn'), ['下载中...'])
    assert.deepEqual(await texts(page, '.app-update-msg'), ['发现新版本 1.1.0（当前 1.0.1）', '正在下载，请稍候…'])
    assert.equal(await appButton.isDisabled(), true)
    await settle(page, 'download_app_update', false, 'SHA256 校验失败')
    await page.waitForFunction(() => document.querySelectorAll('.app-update-msg')[1]?.textContent === '下载失败: SHA256 校验失败')
    await page.click('.app-update-panel .download-btn')
    await waitPending(page, 'download_app_update')
    await settle(page, 'download_app_update', true, '已下载 v1.1.0 到：/opt/orvane/orvane_v1.1.0.exe。请关闭本程序后，用该文件替换原程序并重新打开。')
    await page.waitForFunction(() => document.querySelectorAll('.app-update-msg')[1]?.textContent.startsWith('已下载'))
    assert.deepEqual(await classes(page, '.app-update-msg'), ['app-update-msg warn-msg', 'app-update-msg success-msg'])

    // Closing and a pressed re-check that fails drops the record.
    await appButton.click()
    assert.equal(await page.locator('.app-update-panel').count(), 0)
    await appButton.click()
    await waitPending(page, 'check_app_update')
    await settle(page, 'check_app_update', false, 'internal')
    await page.waitForSelector('.app-update-panel')
    assert.deepEqual(await texts(page, '.app-update-panel > *'), ['检查程序更新失败，请检查网络或更新地址配置'])
    assert.equal(await appButton.textContent(), '⬆️ 程序更新')
    await appButton.click()

    // Pressed check-list check finds a newer list; the update runs twice.
    await cfgButton.click()
    await waitPending(page, 'check_config_update_available')
    assert.equal(await cfgButton.textContent(), '🔄 检查中...')
    await settle(page, 'check_config_update_available', true, {
      has_update: true,
      current_version: '2024.12',
      latest_version: '2025.01',
      message: '发现新配置版本 2025.01',
    })
    await page.waitForSelector('.config-update-panel')
    assert.equal(await cfgButton.textContent(), '🔄 配置有更新')
    await page.click('.config-update-panel .download-btn')
    await waitPending(page, 'check_config_update')
    assert.deepEqual(await texts(page, '.config-update-panel > *'), ['发现新配置版本 2025.01', '更新中...', '正在更新配置…'])
    await settle(page, 'check_config_update', false, '写入配置文件失败: 只读文件系统')
    await page.waitForFunction(() => document.querySelector('.config-update-panel').textContent.includes('更新检查失败: 写入配置文件失败: 只读文件系统'))
    await page.click('.config-update-panel .download-btn')
    await settle(page, 'check_config_update', true, '已更新到版本 2025.01，重启程序后生效').catch(async () => {
      await waitPending(page, 'check_config_update')
      await settle(page, 'check_config_update', true, '已更新到版本 2025.01，重启程序后生效')
    })
    await page.waitForFunction(() => document.querySelector('.config-update-panel').textContent.includes('已更新到版本 2025.01'))
    assert.deepEqual(await texts(page, '.config-update-panel > *'), ['发现新配置版本 2025.01', '⬇️ 立即更新配置', '已更新到版本 2025.01，重启程序后生效'])
    assert.deepEqual(await classes(page, '.config-update-msg'), ['config-update-msg warn-msg', 'config-update-msg success-msg'])

    // A pressed re-check that fails keeps the old record and shows the failure as a note.
    await cfgButton.click()
    await cfgButton.click()
    await waitPending(page, 'check_config_update_available')
    await settle(page, 'check_config_update_available', false, 'timeout')
    await page.waitForFunction(() => document.querySelector('.config-update-panel')?.textContent.includes('检查配置更新失败，请检查网络'))
    assert.deepEqual(await texts(page, '.config-update-msg'), ['发现新配置版本 2025.01', '检查配置更新失败，请检查网络'])

    assert.deepEqual(consoleErrors.map((t) => t.split(' ')[0]), ['检查程序更新失败', '检查配置更新失败'])
    // One silent check each, however long the page stays open.
    await page.clock.runFor(60_000)
    const calls = await page.evaluate(() => window.__mock.calls)
    assert.equal(calls.filter((c) => c === 'check_app_update').length, 2)
    assert.equal(calls.filter((c) => c === 'check_config_update_available').length, 3)
    assert.equal(calls.includes('get_last_results'), false)
  })

  it('opens both panels when both silent checks find something newer', async (t) => {
    const { page } = await open(t, {
      auto: {
        ...BASE,
        check_app_update: { value: { has_update: true, current_version: '1.0.1', latest_version: '2.0.0', filename: '', size: 0, notes: '', message: '有新版本 2.0.0' } },
        check_config_update_available: { value: { has_update: true, current_version: '1', latest_version: '2', message: '配置有新版本 2' } },
      },
    })
    await page.clock.runFor(3000)
    await page.waitForSelector('.config-update-panel')
    assert.deepEqual(await texts(page, '.app-update-panel > *'), ['有新版本 2.0.0', '', '⬇️ 下载新版本'])
    assert.equal(await page.locator('.app-update-panel').count(), 1)
  })
})
