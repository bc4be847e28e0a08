import { act, cleanup, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { App } from '../../src/App'
import { APP_AUTO_CHECK_MS, AppUpdate } from '../../src/components/AppUpdate'
import { CONFIG_AUTO_CHECK_MS, ConfigUpdate } from '../../src/components/ConfigUpdate'
import { ReportExport } from '../../src/components/ReportExport'
import { ResultCard } from '../../src/components/ResultCard'
import type { AppUpdateInfo, ConfigUpdateInfo } from '../../src/types'
import { deferred, installFakeShell, result } from './fakeShell'

afterEach(() => {
  cleanup()
  vi.useRealTimers()
  vi.restoreAllMocks()
})

const texts = (selector: string) => [...document.querySelectorAll(selector)].map((e) => e.textContent)

describe('App', () => {
  it('shows every row of a batch of events, the counter and the bar, then the results', async () => {
    const reply = deferred<unknown>()
    const shell = installFakeShell({ get_config_version: () => '未知', start_scan: () => reply.promise })
    shell.version = async () => {
      throw 'no version'
    }
    render(<App />)
    expect(texts('.app-footer span')).toEqual(['主程序版本 v1.0.0'])
    expect(await screen.findByText('配置 v未知')).toBeTruthy()
    expect(texts('.scan-button-text')).toEqual(['▶ 开始检测'])

    await act(async () => fireEvent.click(document.querySelector('.scan-button')!))
    expect(texts('.scan-button-text')).toEqual(['扫描中 '])
    expect(document.querySelector('.spinner')).toBeTruthy()
    expect(document.querySelector('.progress-bar-track')).toBeNull()
    expect(document.querySelector('.progress-panel')).toBeNull()

    const a = result('a', 'VDI', 'pass', { name: 'A' })
    const names = Array.from({ length: 12 }, (_, i) => `item ${i + 1}`)
    await act(async () => {
      shell.emit('scan-progress', { current: 1, total: 12, item_name: 'A', status: 'scanning', result: null })
      shell.emit('scan-progress', { current: 1, total: 12, item_name: 'A', status: 'done', result: a })
      for (const [i, n] of names.slice(1, 3).entries())
        shell.emit('scan-progress', { current: i + 2, total: 12, item_name: n, status: 'scanning', result: null })
    })
    expect(texts('.progress-name')).toEqual(['A', 'item 2', 'item 3'])
    expect(texts('.progress-icon')).toEqual(['✅', '🔍', '🔍'])
    expect(texts('.scan-button-text')).toEqual(['扫描中 3/12'])
    expect((document.querySelector('.progress-bar-fill') as HTMLElement).style.width).toBe('25%')
    expect(document.querySelector('.scan-button')!.hasAttribute('disabled')).toBe(true)

    const final = [a, result('b', 'VOI', 'fail', { name: 'B', details: 'line 1\nline 2' })]
    await act(async () => reply.resolve(final))
    expect(document.querySelector('.progress-panel')).toBeNull()
    expect(texts('.scan-button-text')).toEqual(['🔄 重新扫描'])
    expect(texts('.app-footer span')).toEqual(['主程序版本 v1.0.0', '检测完成 · 2 项'])
    expect(texts('.stat-item')).toEqual(['✅ 通过 1', '❌ 异常 1', '⚠️ 错误 0', 'ℹ️ 信息 0'])
    expect(texts('.category-name')).toEqual(['VDI', 'VOI'])
    expect(document.querySelector('.report-export')).toBeTruthy()
  })

  it('shows the banner on failure and no results after an empty scan', async () => {
    let fail = true
    installFakeShell({
      get_config_version: () => '',
      start_scan: () => {
        if (fail) throw '保存报告失败: 拒绝访问'
        return []
      },
    })
    render(<App />)
    await act(async () => fireEvent.click(document.querySelector('.scan-button')!))
    expect(texts('.error-banner')).toEqual(['⚠️ 检测出错: 保存报告失败: 拒绝访问'])
    expect(texts('.scan-button-text')).toEqual(['🔄 重试'])
    expect(document.querySelector('.config-badge')).toBeNull()
    expect(texts('.app-footer span')).toEqual(['主程序版本 v1.0.1'])

    fail = false
    await act(async () => fireEvent.click(document.querySelector('.scan-button')!))
    expect(document.querySelector('.error-banner')).toBeNull()
    expect(document.querySelector('.result-panel')).toBeNull()
    expect(document.querySelector('.report-export')).toBeNull()
    expect(texts('.app-footer span')[1]).toBe('检测完成 · 0 项')
  })
})

describe('ResultCard', () => {
  it.each([
    ['fail with details opens', 'fail', 'x\ny', '▲', true],
    ['pass with details closed', 'pass', 'x', '▼', false],
    ['error with details closed', 'error', 'x', '▼', false],
    ['fail without details', 'fail', null, null, false],
    ['fail with empty details', 'fail', '', null, false],
  ])('%s', (_, status, details, arrow, open) => {
    render(<ResultCard result={result('a', 'VDI', status, { details })} />)
    expect(document.querySelector('.expand-icon')?.textContent ?? null).toBe(arrow)
    expect(!!document.querySelector('.result-details')).toBe(open)
    fireEvent.click(document.querySelector('.result-card-main')!)
    if (arrow) {
      expect(document.querySelector('.expand-icon')!.textContent).toBe(open ? '▼' : '▲')
      expect(!!document.querySelector('.result-details')).toBe(!open)
    } else {
      expect(document.querySelector('.result-details')).toBeNull()
    }
  })

  it('shows no icon and the info tag for odd values', () => {
    render(<ResultCard result={result('a', 'VDI', 'odd', { severity: 'Error' })} />)
    expect(document.querySelector('.result-card')!.className).toBe('result-card status-odd')
    expect(document.querySelector('.result-icon')!.textContent).toBe('')
    expect(document.querySelector('.severity-tag')!.className).toBe('severity-tag tag-info')
  })
})

describe('ReportExport', () => {
  it('shows the saved path in the success style and a failure in the error style', async () => {
    const answers: Array<ReturnType<typeof deferred<string | null>>> = []
    const onExport = () => {
      const d = deferred<string | null>()
      answers.push(d)
      return d.promise
    }
    render(<ReportExport onExport={onExport} />)
    const button = () => document.querySelector('.export-btn') as HTMLButtonElement
    expect(button().textContent).toBe('📄 导出报告')

    fireEvent.click(button())
    expect(button().textContent).toBe('📄 导出中...')
    expect(button().disabled).toBe(true)
    await act(async () => answers[0].resolve('C:\\tool\\故障检测报告_20240101_120000.html'))
    const msg = () => document.querySelector('.action-msg')
    expect(msg()!.textContent).toBe('报告已保存: C:\\tool\\故障检测报告_20240101_120000.html')
    expect(msg()!.className).toBe('action-msg success-msg')

    fireEvent.click(button())
    expect(msg()).toBeNull()
    await act(async () => answers[1].resolve(null))
    expect(msg()!.textContent).toBe('导出失败')
    expect(msg()!.className).toBe('action-msg error-msg')
    expect(button().disabled).toBe(false)

    fireEvent.click(button())
    await act(async () => answers[2].resolve(''))
    expect(msg()!.textContent).toBe('导出失败')
  })

  it('shows the answer of an export that ran across a reload as its own, asked for once; nothing when it was gone', async () => {
    const msg = () => document.querySelector('.action-msg')
    for (const [answer, shown] of [
      ['C:\\tool\\报告.html', '报告已保存: C:\\tool\\报告.html'],
      [null, '导出失败'],
      [undefined, null],
    ] as const) {
      const d = deferred<string | null | undefined>()
      const onResume = vi.fn(() => d.promise)
      const { rerender } = render(<ReportExport onExport={async () => null} onResume={onResume} />)
      expect((document.querySelector('.export-btn') as HTMLButtonElement).disabled).toBe(true)
      await act(async () => d.resolve(answer))
      expect(msg()?.textContent ?? null).toBe(shown)
      expect((document.querySelector('.export-btn') as HTMLButtonElement).disabled).toBe(false)
      rerender(<ReportExport onExport={async () => null} onResume={onResume} />)
      expect(onResume).toHaveBeenCalledTimes(1)
      cleanup()
    }
  })
})

const configInfo = (has_update: boolean, message: string): ConfigUpdateInfo => ({
  has_update,
  current_version: '1',
  latest_version: has_update ? '2' : null,
  message,
})
const appInfo = (has_update: boolean, extra: Partial<AppUpdateInfo> = {}): AppUpdateInfo => ({
  has_update,
  current_version: '1.0.1',
  latest_version: '1.1.0',
  filename: 'orvane.exe',
  size: 1572864,
  notes: '修复问题',
  message: has_update ? '发现新版本 1.1.0' : '已是最新版本',
  ...extra,
})

describe('update controls', () => {
  beforeEach(() => {
    vi.useFakeTimers()
  })
  const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms))
  const click = (selector: string) => act(async () => fireEvent.click(document.querySelector(selector)!))
  const lines = (panel: string) =>
    [...document.querySelectorAll(`${panel} > div, ${panel} > button`)].map((e) => [e.className, e.textContent])

  it('ConfigUpdate: silent check after 3 s stays closed when nothing is newer, pressed checks answer', async () => {
    const answers: Array<ConfigUpdateInfo | null> = [configInfo(false, '已是最新版本'), null, configInfo(true, '发现新配置 2')]
    const onCheckOnly = vi.fn(async () => answers.shift() ?? null)
    const onCheckUpdate = vi.fn(async () => '')
    render(<ConfigUpdate onCheckOnly={onCheckOnly} onCheckUpdate={onCheckUpdate} autoCheck />)
    const button = () => document.querySelector('.update-btn')!
    expect(button().textContent).toBe('🔄 更新配置')
    expect(button().getAttribute('title')).toBe('从远端服务器拉取最新的检测项配置')
    await advance(2999)
    expect(onCheckOnly).not.toHaveBeenCalled()
    await advance(1)
    expect(onCheckOnly).toHaveBeenCalledTimes(1)
    expect(document.querySelector('.config-update-panel')).toBeNull()
    expect(button().textContent).toBe('🔄 更新配置')

    // pressed re-check fails: old message stays, failure below as an info note
    await click('.update-btn')
    expect(lines('.config-update-panel')).toEqual([
      ['config-update-msg info-msg', '已是最新版本'],
      ['config-update-msg info-msg', '检查配置更新失败，请检查网络'],
    ])
    await click('.update-btn')
    expect(document.querySelector('.config-update-panel')).toBeNull()
    expect(onCheckOnly).toHaveBeenCalledTimes(2)

    await click('.update-btn')
    expect(button().textContent).toBe('🔄 配置有更新')
    expect(lines('.config-update-panel')).toEqual([
      ['config-update-msg warn-msg', '发现新配置 2'],
      ['action-btn download-btn', '⬇️ 立即更新配置'],
    ])
    await click('.download-btn')
    expect(lines('.config-update-panel')[2]).toEqual(['config-update-msg success-msg', '更新完成'])
    onCheckUpdate.mockResolvedValueOnce('已更新到版本 2，重启程序后生效')
    await click('.download-btn')
    expect(lines('.config-update-panel')[2]).toEqual(['config-update-msg success-msg', '已更新到版本 2，重启程序后生效'])
    onCheckUpdate.mockRejectedValueOnce('oops')
    await click('.download-btn')
    expect(lines('.config-update-panel')[2]).toEqual(['config-update-msg success-msg', '更新失败: oops'])
  })

  it('ConfigUpdate: a failed pressed check with no record shows the failure once; a silent failure shows nothing', async () => {
    const onCheckOnly = vi.fn(async () => null)
    render(<ConfigUpdate onCheckOnly={onCheckOnly} onCheckUpdate={async () => ''} autoCheck />)
    await advance(3000)
    expect(onCheckOnly).toHaveBeenCalledTimes(1)
    expect(document.querySelector('.config-update-panel')).toBeNull()
    await click('.update-btn')
    expect(lines('.config-update-panel')).toEqual([['config-update-msg info-msg', '检查配置更新失败，请检查网络']])
  })

  it('ConfigUpdate: the busy action disables both buttons and shows its progress note', async () => {
    const pending = deferred<string>()
    render(<ConfigUpdate onCheckOnly={async () => configInfo(true, 'new')} onCheckUpdate={() => pending.promise} autoCheck />)
    await advance(3000)
    expect(document.querySelector('.config-update-panel')).toBeTruthy()
    await click('.download-btn')
    expect(lines('.config-update-panel')).toEqual([
      ['config-update-msg warn-msg', 'new'],
      ['action-btn download-btn', '更新中...'],
      ['config-update-msg success-msg', '正在更新配置…'],
    ])
    expect((document.querySelector('.update-btn') as HTMLButtonElement).disabled).toBe(true)
    await act(async () => pending.resolve('done'))
    expect((document.querySelector('.update-btn') as HTMLButtonElement).disabled).toBe(false)
  })

  it('ConfigUpdate: the silent check leaves the answer of a check or update the user made before it', async () => {
    const offer = [
      ['config-update-msg warn-msg', '发现新配置 2'],
      ['action-btn download-btn', '⬇️ 立即更新配置'],
    ]
    for (const [pressed, update, shown] of [
      [null, false, [['config-update-msg info-msg', '检查配置更新失败，请检查网络']]],
      [configInfo(true, '发现新配置 2'), true, [...offer, ['config-update-msg success-msg', '已更新到版本 2，重启程序后生效']]],
    ] as const) {
      const answers = [pressed, configInfo(true, '发现新配置 2')]
      const onCheckOnly = vi.fn(async () => answers.shift() ?? null)
      render(<ConfigUpdate onCheckOnly={onCheckOnly} onCheckUpdate={async () => '已更新到版本 2，重启程序后生效'} autoCheck />)
      await advance(500)
      await click('.update-btn')
      if (update) await click('.download-btn')
      await advance(CONFIG_AUTO_CHECK_MS)
      expect(onCheckOnly).toHaveBeenCalledTimes(2)
      expect(lines('.config-update-panel'), update ? 'after an update' : 'after a failed check').toEqual(shown)
      cleanup()
    }
  })

  it('AppUpdate: silent check after 2 s opens when newer, shows details, downloads, and drops the record on a failed re-check', async () => {
    const answers: Array<AppUpdateInfo | null> = [appInfo(true), null]
    const onCheck = vi.fn(async () => answers.shift() ?? null)
    const onDownload = vi.fn(async () => '已下载 v1.1.0 到：C:\\tool\\orvane_v1.1.0.exe。')
    render(<AppUpdate onCheck={onCheck} onDownload={onDownload} autoCheck />)
    const button = () => document.querySelector('.app-update-btn')!
    expect(button().textContent).toBe('⬆️ 程序更新')
    expect(button().getAttribute('title')).toBe('检查并下载主程序新版本')
    await advance(1999)
    expect(onCheck).not.toHaveBeenCalled()
    await advance(1)
    expect(button().textContent).toBe('⬆️ 有新版本')
    expect(lines('.app-update-panel')).toEqual([
      ['app-update-msg warn-msg', '发现新版本 1.1.0'],
      ['app-update-meta', '文件：orvane.exe大小：1.5 MB'],
      ['app-update-notes', '修复问题'],
      ['action-btn download-btn', '⬇️ 下载新版本'],
    ])
    await click('.download-btn')
    expect(lines('.app-update-panel')[4]).toEqual(['app-update-msg success-msg', '已下载 v1.1.0 到：C:\\tool\\orvane_v1.1.0.exe。'])
    onDownload.mockRejectedValueOnce('校验失败')
    await click('.download-btn')
    expect(lines('.app-update-panel')[4]).toEqual(['app-update-msg success-msg', '下载失败: 校验失败'])

    await click('.app-update-btn') // closes
    await click('.app-update-btn') // re-check fails
    expect(lines('.app-update-panel')).toEqual([['app-update-msg info-msg', '检查程序更新失败，请检查网络或更新地址配置']])
    expect(button().textContent).toBe('⬆️ 程序更新')
  })

  it('AppUpdate: the answer of a download that ran across a reload opens the panel as its own; the silent check leaves it', async () => {
    type Answer = ReturnType<typeof deferred<string | undefined>>
    const notice = '已下载 v1.1.0 到：C:\\tool\\orvane.exe。'
    const settle: Record<string, (d: Answer) => void> = {
      notice: (d) => d.resolve(notice),
      failure: (d) => d.reject('下载新版本失败: 超时'),
      gone: (d) => d.resolve(undefined),
    }
    const downloading = [['app-update-msg info-msg', '正在下载，请稍候…']]
    const shownNotice = [['app-update-msg info-msg', notice]]
    const shownFailure = [['app-update-msg info-msg', '下载失败: 下载新版本失败: 超时']]
    const offered = [
      ['app-update-msg warn-msg', '发现新版本 1.1.0'],
      ['app-update-meta', '文件：orvane.exe大小：1.5 MB'],
      ['app-update-notes', '修复问题'],
      ['action-btn download-btn', '⬇️ 下载新版本'],
    ]
    // The download's answer; the silent check (it finds an update): none, answered after the download's
    // answer or while the download still runs; what the panel shows at the end (null: closed).
    for (const [answer, silent, shown] of [
      ['notice', 'none', shownNotice],
      ['failure', 'none', shownFailure],
      ['gone', 'none', null],
      ['notice', 'after', shownNotice],
      ['failure', 'after', shownFailure],
      ['gone', 'after', offered],
      ['notice', 'during', shownNotice],
      ['failure', 'during', shownFailure],
      ['gone', 'during', null],
    ] as const) {
      const d = deferred<string | undefined>()
      const onCheck = vi.fn(async () => appInfo(true))
      render(
        <AppUpdate
          onCheck={onCheck}
          onDownload={async () => ''}
          onResumeDownload={() => d.promise}
          autoCheck={silent !== 'none'}
        />,
      )
      const panel = () => (document.querySelector('.app-update-panel') ? lines('.app-update-panel') : null)
      const disabled = () => (document.querySelector('.app-update-btn') as HTMLButtonElement).disabled
      expect(panel()).toEqual(downloading)
      expect(disabled()).toBe(true)
      if (silent === 'during') {
        await advance(APP_AUTO_CHECK_MS + 1000)
        expect(onCheck).toHaveBeenCalledTimes(1)
        expect([panel(), disabled()], `${answer}, silent check ${silent}`).toEqual([downloading, true])
      }
      await act(async () => settle[answer](d))
      if (silent === 'after') await advance(APP_AUTO_CHECK_MS + 1000)
      expect(onCheck).toHaveBeenCalledTimes(silent === 'none' ? 0 : 1)
      expect([panel(), disabled()], `${answer}, silent check ${silent}`).toEqual([shown, false])
      cleanup()
    }
  })

  it('AppUpdate: the silent check leaves the answer of a check or download the user made before it', async () => {
    const offered = [
      ['app-update-msg warn-msg', '发现新版本 1.1.0'],
      ['app-update-meta', '文件：orvane.exe大小：1.5 MB'],
      ['app-update-notes', '修复问题'],
      ['action-btn download-btn', '⬇️ 下载新版本'],
    ]
    for (const [pressed, download, shown] of [
      [null, false, [['app-update-msg info-msg', '检查程序更新失败，请检查网络或更新地址配置']]],
      [appInfo(true), true, [...offered, ['app-update-msg success-msg', '已下载 v1.1.0 到：C:\\tool\\orvane_v1.1.0.exe。']]],
    ] as const) {
      const answers = [pressed, appInfo(true)]
      const onCheck = vi.fn(async () => answers.shift() ?? null)
      render(<AppUpdate onCheck={onCheck} onDownload={async () => '已下载 v1.1.0 到：C:\\tool\\orvane_v1.1.0.exe。'} autoCheck />)
      await advance(500)
      await click('.app-update-btn')
      if (download) await click('.download-btn')
      await advance(APP_AUTO_CHECK_MS)
      expect(onCheck).toHaveBeenCalledTimes(2)
      expect(lines('.app-update-panel'), download ? 'after a download' : 'after a failed check').toEqual(shown)
      cleanup()
    }
  })

  it('AppUpdate: size and file name are hidden when empty; the meta line stays', async () => {
    render(
      <AppUpdate onCheck={async () => appInfo(true, { filename: '', size: 0, notes: '' })} onDownload={async () => ''} />,
    )
    await click('.app-update-btn')
    expect(lines('.app-update-panel')).toEqual([
      ['app-update-msg warn-msg', '发现新版本 1.1.0'],
      ['app-update-meta', ''],
      ['action-btn download-btn', '⬇️ 下载新版本'],
    ])
  })

  it('AppUpdate: a silent check that finds nothing keeps the panel closed and no timer runs without autoCheck', async () => {
    const onCheck = vi.fn(async () => appInfo(false))
    const { unmount } = render(<AppUpdate onCheck={onCheck} onDownload={async () => ''} autoCheck />)
    await advance(2000)
    expect(onCheck).toHaveBeenCalledTimes(1)
    expect(document.querySelector('.app-update-panel')).toBeNull()
    await advance(10000)
    expect(onCheck).toHaveBeenCalledTimes(1)
    unmount()

    const never = vi.fn(async () => null)
    render(<AppUpdate onCheck={never} onDownload={async () => ''} />)
    await advance(10000)
    expect(never).not.toHaveBeenCalled()
    cleanup()

    // A control that goes away before its time cancels the silent check.
    const gone = vi.fn(async () => null)
    const first = render(<ConfigUpdate onCheckOnly={gone} onCheckUpdate={async () => ''} autoCheck />)
    await advance(2999)
    first.unmount()
    await advance(10000)
    expect(gone).not.toHaveBeenCalled()
  })
})
