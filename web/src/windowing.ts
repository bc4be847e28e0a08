// Arithmetic of the long lists: which entries lie in a band of a scrolling box, and the heights of the
// empty space that stands for the entries left out. A list draws only the entries in and near the visible
// part, so its document size and its cost in layout stay the same however long the list is.

/** How far beyond the visible part of a list its entries are drawn, above and below. */
export const OVERSCAN_PX = 800

/**
 * The index of the last entry whose top is at or above `y`, where `offsets[i]` is the top of entry i
 * (ascending, `offsets[from]` the first): from when `y` lies above them all.
 */
export function entryAt(offsets: ArrayLike<number>, from: number, to: number, y: number): number {
  let lo = from
  let hi = to - 1
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1
    if (offsets[mid] <= y) lo = mid
    else hi = mid - 1
  }
  return lo
}

/**
 * The heights of the entries of a list, the measured ones and an estimate for the others, with the offset
 * of every entry. Heights change one at a time (an entry drawn and measured, a card opened); the offsets
 * are summed again once when next asked, in one pass over a typed array.
 */
export class HeightTable {
  readonly count: number
  private readonly heights: Float64Array
  private readonly measured: Uint8Array
  private readonly offsets: Float64Array
  private dirty = true

  constructor(count: number, estimate: (i: number) => number) {
    this.count = count
    this.heights = new Float64Array(count)
    this.measured = new Uint8Array(count)
    this.offsets = new Float64Array(count + 1)
    for (let i = 0; i < count; i++) this.heights[i] = estimate(i)
  }

  height(i: number): number {
    return this.heights[i]
  }

  isMeasured(i: number): boolean {
    return this.measured[i] === 1
  }

  /** Records a measured height; answers whether it changed anything. */
  measure(i: number, height: number): boolean {
    this.measured[i] = 1
    if (this.heights[i] === height) return false
    this.heights[i] = height
    this.dirty = true
    return true
  }

  /** Sets the estimate of every entry not measured yet; answers whether it changed anything. */
  reestimate(estimate: (i: number) => number): boolean {
    let changed = false
    for (let i = 0; i < this.count; i++) {
      if (this.measured[i]) continue
      const h = estimate(i)
      if (this.heights[i] !== h) {
        this.heights[i] = h
        changed = true
      }
    }
    if (changed) this.dirty = true
    return changed
  }

  /** The offsets: entry i spans [offsets[i], offsets[i + 1]); offsets[count] is the total height. */
  get tops(): Float64Array {
    if (this.dirty) {
      let y = 0
      for (let i = 0; i < this.count; i++) {
        this.offsets[i] = y
        y += this.heights[i]
      }
      this.offsets[this.count] = y
      this.dirty = false
    }
    return this.offsets
  }
}

/**
 * The heights of a list that grows at its end (the live progress list): measured heights where an entry
 * has been drawn, one estimate for all others. Appending entries or measuring one near the end costs work
 * for the entries from there on only: the offsets are kept valid up to the first entry changed since.
 */
export class GrowingHeightTable {
  private heights = new Float64Array(64) // 0: not measured
  private offsets = new Float64Array(65)
  private valid = 0 // offsets[0..valid] are right
  private size = 0
  private guess: number

  constructor(estimate: number) {
    this.guess = estimate
  }

  get count(): number {
    return this.size
  }

  get estimate(): number {
    return this.guess
  }

  /** Grows the list to `count` entries, the new ones not measured. A list never shrinks. */
  grow(count: number): void {
    if (count <= this.size) return
    if (count > this.heights.length) {
      let capacity = this.heights.length
      while (capacity < count) capacity *= 2
      const heights = new Float64Array(capacity)
      heights.set(this.heights)
      const offsets = new Float64Array(capacity + 1)
      offsets.set(this.offsets)
      this.heights = heights
      this.offsets = offsets
    }
    this.size = count
  }

  height(i: number): number {
    return this.heights[i] || this.guess
  }

  isMeasured(i: number): boolean {
    return this.heights[i] > 0
  }

  /** Records a measured height; answers whether it changed anything. */
  measure(i: number, height: number): boolean {
    if (!(height > 0) || i < 0 || i >= this.size) return false
    const before = this.height(i)
    this.heights[i] = height
    if (before === height) return false
    this.valid = Math.min(this.valid, i)
    return true
  }

  /** Sets the height of the entries not measured yet; answers whether it changed anything. */
  setEstimate(height: number): boolean {
    if (!(height > 0) || height === this.guess) return false
    this.guess = height
    this.valid = 0
    return true
  }

  /** The offsets: entry i spans [tops[i], tops[i + 1]); tops[count] is the total height. */
  get tops(): Float64Array {
    let y = this.offsets[this.valid]
    for (let i = this.valid; i < this.size; i++) {
      y += this.heights[i] || this.guess
      this.offsets[i + 1] = y
    }
    this.valid = this.size
    return this.offsets
  }
}

/**
 * The keys of the drawn entries of a long list. An entry that stays drawn keeps its key and an entry drawn
 * anew takes the key of one that left, so a scroll moves and refills the elements in the document instead
 * of making new ones and dropping the old: the dropped ones are freed only by the next garbage collection,
 * which the web view runs by the size of its script heap, not by the memory the elements hold.
 */
export class SlotTable {
  private slots = new Map<number, number>()
  private made = 0

  /** The key of each entry in `entries` (distinct entry numbers); only the last call's entries keep theirs. */
  assign(entries: readonly number[]): number[] {
    const next = new Map<number, number>()
    const kept = new Set<number>()
    for (const e of entries) {
      const s = this.slots.get(e)
      if (s !== undefined) {
        next.set(e, s)
        kept.add(s)
      }
    }
    const free: number[] = []
    for (const s of this.slots.values()) if (!kept.has(s)) free.push(s)
    let f = 0
    const keys = entries.map((e) => {
      let s = next.get(e)
      if (s === undefined) {
        s = f < free.length ? free[f++] : this.made++
        next.set(e, s)
      }
      return s
    })
    // Keys left over stay known, so that they are taken again before new ones are made.
    for (; f < free.length; f++) next.set(-1 - f, free[f])
    this.slots = next
    return keys
  }
}
