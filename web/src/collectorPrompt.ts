// A prompt to the script garbage collector once a walk through a long list pauses.
//
// A redraw for a scroll leaves engine memory that only the script garbage collector frees, about half a
// MiB per view in the program's web view, while that collector runs by the growth of the script heap,
// which a redraw hardly grows: walking 100,000 results for 1,000 steps made the web process grow to 2.15x
// of its size once they showed. Script memory made and dropped counts towards that growth, so a buffer
// that is never written (and so takes no memory) makes the collector run.
//
// Made at every redraw, a 16 MiB buffer kept the walk within 1.25x but cost every frame of a scroll its
// allocation and, every few frames, a collection of the whole script heap. So nothing is made while the
// list is scrolled: once no scroll has come for PAUSE_MS and PAUSE_FRAMES animation frames (a slow
// machine's frames can be longer than PAUSE_MS), buffers are made one per PROMPT_INTERVAL_MS until the
// collector has run, at most MAX_PROMPTS of them. That it ran shows in a FinalizationRegistry: a token
// held from the walk's first scroll is dropped when the walk pauses. A scroll that starts again stops the
// prompting; its next pause prompts anew. Every scroll counts, not only those that redraw: the list redraws
// once per 100 px, so a slow scroll (under about 330 px a second) would read as a series of pauses, each
// prompted for while the list moves.
// Measured in the program's web view under Xvfb: the walk of bench/results_walk_bench.cpp ended at 1.07x
// (271 MiB once shown, 290 MiB after the walk, 590 MiB at its highest); a pause took 4 to 18 prompts. The
// frames of bench/scroll_frames_bench.cpp (700 px a frame, software drawing, quiet machine, median of six
// runs) had a 99th percentile with the prompt / without it of 50.5 / 45 ms for 200 items (1.12), 42 / 39.5
// ms for 2,000 (1.06) and 43.5 / 43.5 ms for 100,000 (1.00). A run's 99th percentile is its third longest
// frame of 300 and spreads from run to run by more than that difference (43 to 58 ms for 200 items, either
// way); single runs of three gave 0.96 to 1.26.

/** Script memory made and dropped by one prompt. */
export const PROMPT_BYTES = 16 << 20
/** How long, and for how many animation frames, no scroll must come before the walk counts as paused. */
export const PAUSE_MS = 300
export const PAUSE_FRAMES = 10
/** The time between two prompts of one pause, in which the collector may run. */
export const PROMPT_INTERVAL_MS = 50
/** The most prompts for one pause, should the collector not be seen to run (1 GiB made and dropped). */
export const MAX_PROMPTS = 64

declare global {
  interface Window {
    /** Set by the harness's page scripts only: the page without the prompt, measured beside the page with it. */
    __orvaneCollectorPromptOff?: boolean
  }
}

/** What the prompt needs of a FinalizationRegistry: a token registered with its walk's number. */
export interface TokenRegistry {
  register(token: object, generation: number): void
}

export class CollectorPrompt {
  /** Buffers made so far. */
  made = 0
  // The buffer of the last prompt, kept where the page build cannot drop the allocation as unused.
  private buffer: ArrayBuffer | null = null
  // Held from the first scroll of a walk until the walk pauses: its collection shows that the collector ran.
  private token: object | null = null
  private generation = 0
  private awaited = 0
  private collected = 0
  private left = 0 // prompts left for this pause
  private lastScroll = 0
  private quietFrames = 0
  private frame: number | undefined
  private timer: ReturnType<typeof setTimeout> | undefined
  private readonly registry: TokenRegistry
  private readonly now: () => number
  private readonly bytes: number

  /** `now`, `registry` and `bytes` stand in for the clock, FinalizationRegistry and PROMPT_BYTES in tests. */
  constructor({
    now = () => performance.now(),
    registry = (collected: (generation: number) => void): TokenRegistry => new FinalizationRegistry<number>(collected),
    bytes = PROMPT_BYTES,
  }: {
    now?: () => number
    registry?: (collected: (generation: number) => void) => TokenRegistry
    bytes?: number
  } = {}) {
    this.now = now
    this.bytes = bytes
    this.registry = registry((generation) => {
      this.collected = Math.max(this.collected, generation)
    })
  }

  /** A scroll of the list, whether it redraws or not: the walk goes on, and is prompted for once it pauses. */
  scrolled(): void {
    if (window.__orvaneCollectorPromptOff) return
    this.lastScroll = this.now()
    this.quietFrames = 0
    this.stopPrompting()
    if (this.token === null) {
      this.token = {}
      this.registry.register(this.token, ++this.generation)
    }
    if (this.frame === undefined) this.frame = requestAnimationFrame(this.watch)
  }

  /** Stops watching and prompting and lets go of the buffer (the list is gone). */
  dispose(): void {
    if (this.frame !== undefined) cancelAnimationFrame(this.frame)
    this.frame = undefined
    this.stopPrompting()
    this.token = null
  }

  /** Whether the buffer of a prompt is held (only while a pause is prompted for). */
  get holding(): boolean {
    return this.buffer !== null
  }

  private readonly watch = (): void => {
    this.quietFrames++
    if (this.quietFrames < PAUSE_FRAMES || this.now() - this.lastScroll < PAUSE_MS) {
      this.frame = requestAnimationFrame(this.watch)
      return
    }
    // The walk has paused: drop its token and prompt until the collector has taken it.
    this.frame = undefined
    this.token = null
    this.awaited = this.generation
    this.left = MAX_PROMPTS
    this.prompt()
  }

  private readonly prompt = (): void => {
    this.timer = undefined
    if (this.left === 0 || this.collected >= this.awaited) {
      this.stopPrompting()
      return
    }
    this.buffer = new ArrayBuffer(this.bytes)
    this.made++
    this.left--
    this.timer = setTimeout(this.prompt, PROMPT_INTERVAL_MS)
  }

  private stopPrompting(): void {
    clearTimeout(this.timer)
    this.timer = undefined
    this.buffer = null
    this.left = 0
  }
}
