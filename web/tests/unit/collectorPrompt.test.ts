import { act, cleanup, render } from '@testing-library/react'
import { createElement } from 'react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { CollectorPrompt, MAX_PROMPTS, PAUSE_MS, PROMPT_INTERVAL_MS } from '../../src/collectorPrompt'
import { ResultPanel } from '../../src/components/ResultPanel'
import type { CheckResult } from '../../src/types'
import { result } from './fakeShell'

// The prompts the result list makes, kept for the tests to look at: small buffers, on the faked clock.
const made = vi.hoisted(() => [] as { made: number }[])
vi.mock('../../src/collectorPrompt', async (actual) => {
  const m = await actual<typeof import('../../src/collectorPrompt')>()
  class Kept extends m.CollectorPrompt {
    constructor(options: ConstructorParameters<typeof m.CollectorPrompt>[0] = {}) {
      super({ bytes: 8, now: () => Date.now(), ...options })
      made.push(this)
    }
  }
  return { ...m, CollectorPrompt: Kept }
})

// A registry whose tokens the test collects by hand, as the script garbage collector would.
function fakeRegistry() {
  const tokens: { token: WeakRef<object>; generation: number }[] = []
  let collected: (generation: number) => void = () => {}
  return {
    make: (cb: (generation: number) => void) => {
      collected = cb
      return { register: (token: object, generation: number) => tokens.push({ token: new WeakRef(token), generation }) }
    },
    /** Collects every token registered so far. */
    collect: () => {
      for (const t of tokens.splice(0)) collected(t.generation)
    },
    get generations() {
      return tokens.map((t) => t.generation)
    },
  }
}

describe('collector prompt', () => {
  beforeEach(() => {
    vi.useFakeTimers()
  })
  afterEach(() => {
    vi.useRealTimers()
    delete window.__orvaneCollectorPromptOff
  })

  // A scroll per 16 ms frame for `ms`.
  const scroll = (p: CollectorPrompt, ms: number) => {
    for (let t = 0; t < ms; t += 16) {
      p.scrolled()
      vi.advanceTimersByTime(16)
    }
  }

  it('makes nothing while the list is scrolled, and prompts once it pauses until the collector has run', () => {
    const reg = fakeRegistry()
    const p = new CollectorPrompt({ now: () => Date.now(), registry: reg.make, bytes: 8 })
    scroll(p, 3000)
    expect(p.made).toBe(0)
    expect(p.holding).toBe(false)
    expect(reg.generations).toEqual([1]) // one token for the whole walk

    vi.advanceTimersByTime(PAUSE_MS - 20)
    expect(p.made).toBe(0)
    vi.advanceTimersByTime(40)
    expect(p.made).toBe(1)
    expect(p.holding).toBe(true)
    vi.advanceTimersByTime(3 * PROMPT_INTERVAL_MS)
    expect(p.made).toBe(4)

    reg.collect()
    vi.advanceTimersByTime(PROMPT_INTERVAL_MS)
    expect(p.holding).toBe(false)
    vi.advanceTimersByTime(10_000)
    expect(p.made).toBe(4)
    p.dispose()
  })

  it('stops prompting when scrolling starts again, and waits for the new walk to be collected at its pause', () => {
    const reg = fakeRegistry()
    const p = new CollectorPrompt({ now: () => Date.now(), registry: reg.make, bytes: 8 })
    scroll(p, 500)
    vi.advanceTimersByTime(PAUSE_MS + 100)
    expect(p.made).toBeGreaterThan(0)

    const before = p.made
    scroll(p, 2000)
    expect(p.made).toBe(before)
    expect(p.holding).toBe(false)
    expect(reg.generations).toEqual([1, 2])

    reg.collect() // both walks' tokens: the second walk needs nothing more
    vi.advanceTimersByTime(PAUSE_MS + 100)
    expect(p.made).toBe(before)

    scroll(p, 500)
    vi.advanceTimersByTime(PAUSE_MS + 20)
    expect(p.made).toBe(before + 1)
    p.dispose()
    vi.advanceTimersByTime(10_000)
    expect(p.made).toBe(before + 1)
    expect(p.holding).toBe(false)
  })

  it('gives up after its most prompts when the collector is not seen to run', () => {
    const reg = fakeRegistry()
    const p = new CollectorPrompt({ now: () => Date.now(), registry: reg.make, bytes: 8 })
    scroll(p, 200)
    vi.advanceTimersByTime(PAUSE_MS + 100 + (MAX_PROMPTS + 10) * PROMPT_INTERVAL_MS)
    expect(p.made).toBe(MAX_PROMPTS)
    expect(p.holding).toBe(false)
  })

  it('makes nothing with the harness flag set', () => {
    window.__orvaneCollectorPromptOff = true
    const reg = fakeRegistry()
    const p = new CollectorPrompt({ now: () => Date.now(), registry: reg.make, bytes: 8 })
    scroll(p, 200)
    vi.advanceTimersByTime(10_000)
    expect(p.made).toBe(0)
    expect(reg.generations).toEqual([])
  })
})

describe('the result list and the collector prompt', () => {
  let y = 0
  beforeEach(() => {
    vi.useFakeTimers()
    made.length = 0
    y = 0
    // jsdom lays nothing out: every element 40 px tall, the list's top where the window's scrolling puts it.
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(
      () => ({ top: 100 - y, bottom: 140 - y, height: 40, left: 0, right: 800, width: 800, x: 0, y: 100 - y }) as DOMRect,
    )
  })
  afterEach(() => {
    cleanup()
    vi.restoreAllMocks()
    vi.useRealTimers()
  })

  const scrollTo = (to: number) =>
    act(() => {
      y = to
      window.dispatchEvent(new Event('scroll'))
    })

  it('prompts for nothing while the list is scrolled slowly, only once the scroll stops', () => {
    const results: CheckResult[] = Array.from({ length: 500 }, (_, i) => result(`r${i}`, 'VDI', 'pass'))
    render(createElement(ResultPanel, { results }))
    expect(made).toHaveLength(1)
    const prompt = made[0]

    // 200 px a second, 10 px every 50 ms for 3 s: the list redraws once per 100 px, every 500 ms.
    for (let t = 0; t < 3000; t += 50) {
      scrollTo(y + 10)
      act(() => vi.advanceTimersByTime(50))
    }
    expect(y).toBe(600)
    expect(prompt.made).toBe(0)

    act(() => vi.advanceTimersByTime(PAUSE_MS + 100))
    expect(prompt.made).toBeGreaterThan(0)
  })
})
