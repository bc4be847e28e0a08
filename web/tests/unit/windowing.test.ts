import { describe, expect, it } from 'vitest'
import { summarize, type KeyedResult } from '../../src/resultSummary'
import { ResultLayout, SECTION_GAP_PX, type Selection } from '../../src/resultLayout'
import { entryAt, GrowingHeightTable, HeightTable, SlotTable } from '../../src/windowing'
import { result } from './fakeShell'

describe('list heights', () => {
  it('finds the entry under a point by its top', () => {
    const tops = [0, 10, 10, 25, 40]
    // [y, from, to, entry]: the last entry starting at or above y, never before `from`.
    for (const [y, from, to, entry] of [
      [-5, 0, 5, 0],
      [0, 0, 5, 0],
      [10, 0, 5, 2],
      [24.9, 0, 5, 2],
      [25, 0, 5, 3],
      [1000, 0, 5, 4],
      [1000, 1, 3, 2],
      [0, 3, 5, 3],
    ]) {
      expect(entryAt(tops, from, to, y), `y ${y} in [${from}, ${to})`).toBe(entry)
    }
  })

  it('sums heights into offsets once after changes, and keeps measured heights over new estimates', () => {
    const t = new HeightTable(4, (i) => (i === 0 ? 50 : 10))
    expect([...t.tops]).toEqual([0, 50, 60, 70, 80])
    expect(t.measure(1, 12)).toBe(true)
    expect(t.measure(1, 12)).toBe(false)
    expect(t.reestimate(() => 20)).toBe(true)
    expect([...t.tops]).toEqual([0, 20, 32, 52, 72])
    expect(t.reestimate(() => 20)).toBe(false)
  })

  it('keeps the offsets of a growing list right through growth, measurements and a new estimate', () => {
    const t = new GrowingHeightTable(10)
    const expectTops = (heights: number[]) => {
      const want = [0]
      for (const h of heights) want.push(want.at(-1)! + h)
      expect([...t.tops.subarray(0, t.count + 1)]).toEqual(want)
    }
    t.grow(3)
    expectTops([10, 10, 10])
    // Past the first capacity, with entries measured before and after the growth.
    expect(t.measure(1, 25)).toBe(true)
    expectTops([10, 25, 10])
    t.grow(200)
    expect(t.measure(150, 40)).toBe(true)
    expect(t.measure(150, 40)).toBe(false)
    const heights = Array.from({ length: 200 }, (_, i) => (i === 1 ? 25 : i === 150 ? 40 : 10))
    expectTops(heights)
    // A measurement equal to the estimate still keeps the entry off a later estimate.
    expect(t.measure(0, 10)).toBe(false)
    expect(t.isMeasured(0)).toBe(true)
    expect(t.setEstimate(12)).toBe(true)
    expect(t.setEstimate(12)).toBe(false)
    expectTops(heights.map((h, i) => (i === 0 || h !== 10 ? h : 12)))
    // A list never shrinks, and nothing outside it or of no height is measured.
    t.grow(5)
    expect(t.count).toBe(200)
    expect(t.measure(200, 30)).toBe(false)
    expect(t.measure(3, 0)).toBe(false)
    expect(t.isMeasured(3)).toBe(false)
  })
})

describe('keys of the drawn entries', () => {
  it('keeps the key of an entry that stays drawn and gives a new entry the key of one that left', () => {
    const t = new SlotTable()
    // [entries drawn, their keys]: a scroll down by two, a jump, fewer entries, more again.
    const steps: [number[], number[]][] = [
      [[0, 1, 2, 3], [0, 1, 2, 3]],
      [[2, 3, 4, 5], [2, 3, 0, 1]],
      [[50, 51, 52, 53], [2, 3, 0, 1]],
      [[51, 52], [3, 0]],
      [[50, 51, 52, 53, 54], [2, 3, 0, 1, 4]],
      [[], []],
      [[7, 8], [3, 0]],
    ]
    for (const [entries, keys] of steps) expect(t.assign(entries), `entries ${entries}`).toEqual(keys)
  })
})

describe('result panel layout', () => {
  // VDI: an open failure and two passes; 本机网络: two passes; X: one pass. Before any measurement:
  // heads 51, open cards 85, closed 41, gaps 12, so sections of 218, 133 and 92 px at 0, 230 and 375.
  const list = [
    result('a', 'X', 'pass'),
    result('b', 'VDI', 'pass'),
    result('c', 'VDI', 'fail', { details: '详情' }),
    result('d', '本机网络', 'pass'),
    result('e', 'VDI', 'pass'),
    result('f', '本机网络', 'pass'),
  ]
  const opens = (c: KeyedResult) => c.result.details !== null && c.result.status === 'fail'
  const layoutOf = () => new ResultLayout(summarize(list).groups, opens)

  // What the document holds for a selection, from the first section's top to the last one's bottom.
  const drawnHeight = (layout: ResultLayout, s: Selection, cardHeights: (i: number) => number, head = 51) => {
    let y = s.before
    s.sections.forEach((d, k) => {
      if (k > 0) y += SECTION_GAP_PX
      y += head + d.above + d.below
      for (let i = d.start; i < d.end; i++) y += cardHeights(i)
    })
    if (s.sections.at(-1)!.group < layout.groupCount - 1) y += SECTION_GAP_PX + s.after
    return y
  }

  it.each([
    ['the first card only', [0, 10], { before: 0, sections: [{ group: 0, start: 0, end: 1, above: 0, below: 82 }], after: 237 }],
    ['a band in the second section', [240, 300], { before: 230, sections: [{ group: 1, start: 3, end: 4, above: 0, below: 41 }], after: 92 }],
    [
      'a band over the gap between two sections',
      [200, 240],
      {
        before: 0,
        sections: [
          { group: 0, start: 2, end: 3, above: 126, below: 0 },
          { group: 1, start: 3, end: 4, above: 0, below: 41 },
        ],
        after: 92,
      },
    ],
    ['the end', [420, 1000], { before: 375, sections: [{ group: 2, start: 5, end: 6, above: 0, below: 0 }], after: 0 }],
    ['above everything', [-900, -100], { before: 0, sections: [{ group: 0, start: 0, end: 1, above: 0, below: 82 }], after: 237 }],
  ])('%s', (_, [top, bottom], expected) => {
    const layout = layoutOf()
    expect(layout.cards.map((c) => c.result.id)).toEqual(['c', 'b', 'e', 'd', 'f', 'a'])
    expect(layout.height).toBe(467)
    expect(layout.select(top, bottom)).toEqual(expected)
  })

  it('keeps the document as tall as the whole panel for every band, before and after measuring', () => {
    const layout = layoutOf()
    const estimate = (i: number) => (i === 0 ? 85 : 41)
    for (let top = -100; top < 500; top += 7) {
      expect(drawnHeight(layout, layout.select(top, top + 60), estimate), `band at ${top}`).toBe(467)
    }
    // The first closed card measured (not the last of its section) stands for every closed card not
    // drawn yet; a section's last card has no bottom line and stands only for itself.
    expect(layout.measureCard(2, 40, false)).toBe(true)
    expect(layout.height).toBe(466)
    expect(layout.measureCard(1, 50, false)).toBe(true)
    expect(layout.measureHeader(1, 60)).toBe(true)
    expect(layout.measureCard(0, 85, true)).toBe(false)
    const measured = (i: number) => (i === 0 ? 85 : i === 2 ? 40 : 50)
    const heads = [60, 60, 60] // the first head measured stands for the others
    expect(layout.height).toBe(85 + 50 + 40 + 100 + 50 + heads[0] * 3 + 2 * SECTION_GAP_PX)
    for (let top = -100; top < 600; top += 7) {
      expect(drawnHeight(layout, layout.select(top, top + 60), measured, 60), `band at ${top}`).toBe(layout.height)
    }
  })
})
