import { describe, expect, it } from 'vitest'
import { formatSizeMb } from '../../src/components/AppUpdate'
import { summarize } from '../../src/resultSummary'
import { severityTag, statusIcon } from '../../src/icons'
import { CHUNK_SIZE, flattenRows, GrowingList, ProgressRowBuilder, rowFor } from '../../src/progressRows'
import { result } from './fakeShell'

const scanningOf = (name: string) => ({ current: 1, total: 1, item_name: name, status: 'scanning', result: null })
const doneOf = (name: string, status: string, message = 'ok') => ({
  current: 1,
  total: 1,
  item_name: name,
  status: 'done',
  result: { ...result(name, 'VDI', status, { name, message }) },
})

describe('progress rows', () => {
  it.each([
    ['scanning', scanningOf('A'), { key: 'A', icon: '🔍', name: 'A', msg: '检测中...' }],
    ['pass', doneOf('A', 'pass', '正常'), { key: 'A', icon: '✅', name: 'A', msg: '正常' }],
    ['fail', doneOf('A', 'fail'), { key: 'A', icon: '❌', name: 'A', msg: 'ok' }],
    ['error', doneOf('A', 'error'), { key: 'A', icon: '⚠️', name: 'A', msg: 'ok' }],
    ['info', doneOf('A', 'info'), { key: 'A', icon: 'ℹ️', name: 'A', msg: 'ok' }],
    ['unknown status', doneOf('A', 'weird'), { key: 'A', icon: '🔍', name: 'A', msg: 'ok' }],
    ['prototype name as status', doneOf('A', 'constructor'), { key: 'A', icon: '🔍', name: 'A', msg: 'ok' }],
    ['done without result', { ...scanningOf('A'), status: 'done' }, null],
    ['other status', { ...scanningOf('A'), status: 'queued' }, null],
  ])('%s', (_, payload, row) => {
    expect(rowFor(payload)).toEqual(row)
  })

  it('replaces a row in place by name and appends new names, across chunk boundaries', () => {
    const b = new ProgressRowBuilder()
    const n = CHUNK_SIZE * 2 + 3
    for (let i = 0; i < n; i++) {
      b.apply(scanningOf(`item ${i}`))
      b.apply(doneOf(`item ${i}`, 'pass'))
    }
    const before = b.current
    expect(before.count).toBe(n)
    // A second item of the same name in the middle of the second chunk: one row, replaced in place.
    expect(b.apply(doneOf(`item ${CHUNK_SIZE + 1}`, 'fail', '再次'))).toBe(true)
    const after = b.current
    expect(b.current).toBe(after) // no change, no new snapshot
    expect(after.count).toBe(n)
    const rows = flattenRows(after)
    expect(rows.map((r) => r.name)).toEqual(Array.from({ length: n }, (_, i) => `item ${i}`))
    expect(rows[CHUNK_SIZE + 1]).toMatchObject({ icon: '❌', msg: '再次' })
    // Older snapshots are never changed, and untouched chunks are shared.
    expect(flattenRows(before)[CHUNK_SIZE + 1].icon).toBe('✅')
    expect(after.chunks[0]).toBe(before.chunks[0])
    expect(after.chunks[2]).toBe(before.chunks[2])
    expect(b.apply({ ...scanningOf('x'), status: 'other' })).toBe(false)
    expect(b.current).toBe(after)
  })
})

describe('growing list', () => {
  it('copies once per read after a change, and never changes a snapshot it handed out', () => {
    const list = new GrowingList<number>()
    const empty = list.current
    expect(empty).toEqual([])
    list.push(1)
    list.push(2)
    const two = list.current
    expect(two).toEqual([1, 2])
    expect(list.current).toBe(two)
    list.push(3)
    expect(list.current).toEqual([1, 2, 3])
    expect(two).toEqual([1, 2])
    expect(empty).toEqual([])
  })
})

describe('result summary', () => {
  const categories = (list: ReturnType<typeof result>[]) => summarize(list).groups.map((g) => [g.category, g.items.length])

  it.each([
    ['unknown categories by first appearance', ['B', 'A', 'B'], [['B', 2], ['A', 1]]],
    ['known order beats list order', ['Windows相关', 'VDI'], [['VDI', 1], ['Windows相关', 1]]],
    ['lower-case vdi is a category of its own', ['vdi', 'VDI', '本机网络'], [['VDI', 1], ['本机网络', 1], ['vdi', 1]]],
    ['all six then others', ['X', 'Windows相关', '本机功能服务', '本机网络', '电子教室', 'VOI', 'VDI'],
      [['VDI', 1], ['VOI', 1], ['电子教室', 1], ['本机网络', 1], ['本机功能服务', 1], ['Windows相关', 1], ['X', 1]]],
  ])('%s', (_, cats, expected) => {
    expect(categories(cats.map((c, i) => result(`r${i}`, c, 'pass')))).toEqual(expected)
  })

  it('orders cards by rank, counts statuses, marks issues and keeps keys unique', () => {
    const list = [
      result('1', 'VDI', 'info'),
      result('2', 'VDI', 'pass'),
      result('3', 'VDI', 'fail'),
      result('4', 'VDI', 'error'),
      result('5', 'VDI', 'pass'),
      result('dup', 'VOI', 'error'),
      result('dup', 'VOI', 'odd'),
    ]
    const s = summarize(list)
    expect([s.pass, s.fail, s.error, s.info]).toEqual([2, 1, 2, 1])
    const [vdi, voi] = s.groups
    expect(vdi.items.map((i) => i.result.id)).toEqual(['3', '4', '2', '5', '1'])
    expect([vdi.failCount, vdi.hasIssues]).toEqual([1, true])
    // errors without failures: marked, but no badge
    expect([voi.failCount, voi.hasIssues]).toEqual([0, true])
    const keys = s.groups.flatMap((g) => g.items.map((i) => i.key))
    expect(new Set(keys).size).toBe(list.length)
  })

  it.each([
    ['error', '严重', 'tag-error'],
    ['warning', '警告', 'tag-warning'],
    ['info', '信息', 'tag-info'],
    ['Error', '信息', 'tag-info'],
    ['', '信息', 'tag-info'],
    ['toString', '信息', 'tag-info'],
  ])('severity %j', (severity, label, className) => {
    expect(severityTag(severity)).toEqual({ label, className })
  })

  it('has no icon for a status outside the table', () => {
    expect(statusIcon('hasOwnProperty')).toBeUndefined()
    expect(statusIcon('pass')).toBe('✅')
  })
})

describe('size in MB', () => {
  it.each([
    [52428, '0.0'],
    [52429, '0.1'],
    [1048576, '1.0'],
    [1572864, '1.5'],
    [10 * 1048576 + 104857, '10.1'],
  ])('%d bytes', (bytes, text) => {
    expect(formatSizeMb(bytes)).toBe(text)
  })
})
