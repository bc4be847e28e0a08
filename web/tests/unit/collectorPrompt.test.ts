import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { CollectorPrompt, MAX_PROMPTS, PAUSE_MS, PROMPT_INTERVAL_MS } from '../../src/collectorPrompt'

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

  // A redraw per 16 ms frame for `ms`.
  const scroll = (p: CollectorPrompt, ms: number) => {
    for (let t = 0; t < ms; t += 16) {
      p.redrawn()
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
