import { act, renderHook, waitFor } from '@testing-library/react'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { flattenRows } from '../../src/progressRows'
import { useScanner } from '../../src/useScanner'
import { deferred, installFakeShell, result } from './fakeShell'

const scanning = (current: number, total: number, name: string) => ({
  current,
  total,
  item_name: name,
  status: 'scanning',
  result: null,
})
const done = (current: number, total: number, r: ReturnType<typeof result>) => ({
  current,
  total,
  item_name: r.name,
  status: 'done',
  result: r,
})

afterEach(() => vi.restoreAllMocks())

describe('useScanner scan', () => {
  it('keeps every payload that arrives between two renders, then takes the reply', async () => {
    const reply = deferred<unknown>()
    const shell = installFakeShell({ start_scan: () => reply.promise })
    const { result: hook } = renderHook(() => useScanner())
    expect(hook.current.phase).toBe('idle')

    let scan!: Promise<void>
    act(() => {
      scan = hook.current.startScan()
    })
    expect(hook.current.phase).toBe('scanning')
    await waitFor(() => expect(shell.calls).toContain('start_scan'))
    expect(shell.listenerCount('scan-progress')).toBe(1)

    const a = result('a', 'VDI', 'pass', { name: 'A' })
    const b = result('b', 'VOI', 'fail', { name: 'B' })
    // All five in one batch: React renders once, yet nothing may be lost.
    await act(async () => {
      shell.emit('scan-progress', scanning(1, 3, 'A'))
      shell.emit('scan-progress', done(1, 3, a))
      shell.emit('scan-progress', scanning(2, 3, 'B'))
      shell.emit('scan-progress', done(2, 3, b))
      shell.emit('scan-progress', scanning(3, 3, 'C'))
    })
    expect(hook.current.results).toEqual([a, b])
    expect(hook.current.progress).toEqual(scanning(3, 3, 'C'))
    expect(flattenRows(hook.current.progressRows).map((r) => [r.icon, r.name, r.msg])).toEqual([
      ['✅', 'A', 'a 的结果'],
      ['❌', 'B', 'b 的结果'],
      ['🔍', 'C', '检测中...'],
    ])

    const final = [a, b, result('c', 'VDI', 'info', { name: 'C' })]
    await act(async () => {
      reply.resolve(final)
      await scan
    })
    expect(hook.current.phase).toBe('done')
    expect(hook.current.results).toBe(final)
    expect(hook.current.progress).toEqual(scanning(3, 3, 'C'))
    expect(shell.unlistened).toEqual(['scan-progress'])
    expect(shell.listenerCount('scan-progress')).toBe(0)
  })

  it('a "scanning" payload or a "done" payload without a result changes only progress', async () => {
    const reply = deferred<unknown>()
    const shell = installFakeShell({ start_scan: () => reply.promise })
    const { result: hook } = renderHook(() => useScanner())
    act(() => void hook.current.startScan())
    await waitFor(() => expect(shell.calls).toContain('start_scan'))
    const odd = { current: 1, total: 1, item_name: 'X', status: 'done', result: null }
    await act(async () => shell.emit('scan-progress', odd))
    expect(hook.current.progress).toEqual(odd)
    expect(hook.current.results).toEqual([])
    expect(hook.current.progressRows.count).toBe(0)
    await act(async () => shell.emit('scan-progress', scanning(1, 1, 'X')))
    expect(hook.current.results).toEqual([])
    expect(hook.current.progressRows.count).toBe(1)
  })

  it('an empty check list ends in "done" with no results and no progress', async () => {
    installFakeShell({ start_scan: () => [] })
    const { result: hook } = renderHook(() => useScanner())
    await act(() => hook.current.startScan())
    expect(hook.current.phase).toBe('done')
    expect(hook.current.results).toEqual([])
    expect(hook.current.progress).toBeNull()
  })

  it('a failed subscription is noted and the scan still runs', async () => {
    const shell = installFakeShell({ start_scan: () => [result('a', 'VDI', 'pass')] })
    shell.failListen = true
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const { result: hook } = renderHook(() => useScanner())
    await act(() => hook.current.startScan())
    expect(error).toHaveBeenCalledWith('监听进度事件失败', 'listen refused')
    expect(hook.current.phase).toBe('done')
    expect(hook.current.results).toHaveLength(1)
    expect(hook.current.progress).toBeNull()
  })

  it('a failing scan keeps the streamed results; the next scan clears them before its first event', async () => {
    let reply = deferred<unknown>()
    const shell = installFakeShell({ start_scan: () => reply.promise })
    const { result: hook } = renderHook(() => useScanner())
    let scan!: Promise<void>
    act(() => {
      scan = hook.current.startScan()
    })
    await waitFor(() => expect(shell.calls).toContain('start_scan'))
    const a = result('a', 'VDI', 'pass', { name: 'A' })
    await act(async () => shell.emit('scan-progress', done(1, 1, a)))
    await act(async () => {
      reply.reject('保存报告失败: 磁盘已满')
      await scan
    })
    expect(hook.current.phase).toBe('error')
    expect(hook.current.errorMsg).toBe('保存报告失败: 磁盘已满')
    expect(hook.current.results).toEqual([a])
    expect(hook.current.progress).toEqual(done(1, 1, a))
    expect(shell.listenerCount('scan-progress')).toBe(0)

    reply = deferred<unknown>()
    act(() => {
      scan = hook.current.startScan()
    })
    expect(hook.current.phase).toBe('scanning')
    expect(hook.current.errorMsg).toBe('')
    expect(hook.current.results).toEqual([])
    expect(hook.current.progress).toBeNull()
    expect(hook.current.progressRows.count).toBe(0)
    await act(async () => {
      reply.resolve([])
      await scan
    })
  })

  it('an event queued after the scan ended never reaches the page', async () => {
    const shell = installFakeShell({ start_scan: () => [] })
    let late: ((p: unknown) => void) | undefined
    const w = window as unknown as { __ORVANE__: { listen: (e: string, cb: (p: unknown) => void) => unknown } }
    const listen = w.__ORVANE__.listen
    w.__ORVANE__.listen = (e, cb) => {
      late = cb
      return listen(e, cb)
    }
    const { result: hook } = renderHook(() => useScanner())
    await act(() => hook.current.startScan())
    await act(async () => late!(done(1, 1, result('z', 'VDI', 'pass'))))
    expect(hook.current.results).toEqual([])
    expect(shell.unlistened).toEqual(['scan-progress'])
  })
})

describe('useScanner commands', () => {
  it('wraps each command as the page expects', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const shell = installFakeShell({
      get_config_version: () => '2024.1',
      export_report: () => '/opt/orvane/故障检测报告_20240101_120000.html',
      check_config_update: () => '已是最新版本',
      check_config_update_available: () => ({ has_update: false, current_version: '1', latest_version: null, message: 'm' }),
      check_app_update: () => {
        throw 'boom'
      },
      download_app_update: () => '已下载',
    })
    const { result: hook, rerender } = renderHook(() => useScanner())
    const first = { ...hook.current }

    await act(() => hook.current.loadVersion())
    expect(hook.current.configVersion).toBe('2024.1')
    expect(await hook.current.exportReport()).toBe('/opt/orvane/故障检测报告_20240101_120000.html')
    expect(await hook.current.checkUpdate()).toBe('已是最新版本')
    expect(await hook.current.checkConfigUpdateOnly()).toMatchObject({ message: 'm' })
    expect(await hook.current.checkAppUpdate()).toBeNull()
    expect(error).toHaveBeenCalledWith('检查程序更新失败', 'boom')
    expect(await hook.current.downloadAppUpdate()).toBe('已下载')
    expect(shell.calls).not.toContain('get_last_results')

    rerender()
    for (const op of ['loadVersion', 'startScan', 'exportReport', 'checkUpdate', 'checkConfigUpdateOnly', 'checkAppUpdate', 'downloadAppUpdate', 'reset'] as const) {
      expect(hook.current[op]).toBe(first[op])
    }
  })

  it('turns failures into the texts the components show', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    installFakeShell({
      get_config_version: () => {
        throw 'no'
      },
      export_report: () => {
        throw '请先执行检测'
      },
      check_config_update: () => {
        throw '请求更新失败: 超时'
      },
      check_config_update_available: () => {
        throw 'x'
      },
      download_app_update: () => {
        throw '下载失败原因'
      },
    })
    const { result: hook } = renderHook(() => useScanner())
    await act(() => hook.current.loadVersion())
    expect(hook.current.configVersion).toBe('')

    let path: string | null = 'unset'
    await act(async () => {
      path = await hook.current.exportReport()
    })
    expect(path).toBeNull()
    expect(hook.current.errorMsg).toBe('请先执行检测')
    expect(hook.current.phase).toBe('idle')

    expect(await hook.current.checkUpdate()).toBe('更新检查失败: 请求更新失败: 超时')
    expect(await hook.current.checkConfigUpdateOnly()).toBeNull()
    expect(error).toHaveBeenCalledWith('检查配置更新失败', 'x')
    await expect(hook.current.downloadAppUpdate()).rejects.toBe('下载失败原因')

    act(() => hook.current.reset())
    expect(hook.current.errorMsg).toBe('')
  })
})
