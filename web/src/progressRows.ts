// The rows of the live progress list, built from the "scan-progress" payloads as they arrive.
//
// The rows are kept in fixed-size chunks: a render copies only the list of chunks and the chunks that
// changed since the last one, and the list re-renders only those chunks, so a scan of n items costs O(n)
// rendering work instead of re-rendering every row for every event.

import { SCANNING_ICON, statusIcon } from './icons'
import type { ScanProgress } from './types'

export interface ProgressRow {
  key: string
  icon: string
  name: string
  msg: string
}

export const CHUNK_SIZE = 50

/** An immutable snapshot of the list: rows in order of first appearance of their names. */
export interface ProgressRows {
  readonly chunks: readonly (readonly ProgressRow[])[]
  readonly count: number
}

export const EMPTY_ROWS: ProgressRows = { chunks: [], count: 0 }

/** The row a payload stands for, or null when the payload leaves the list as it is. */
export function rowFor(p: ScanProgress): ProgressRow | null {
  if (p.status === 'scanning') {
    return { key: p.item_name, icon: SCANNING_ICON, name: p.item_name, msg: '检测中...' }
  }
  if (p.status === 'done' && p.result) {
    const r = p.result
    return { key: r.name, icon: statusIcon(r.status) ?? SCANNING_ICON, name: r.name, msg: r.message }
  }
  return null
}

export function flattenRows(rows: ProgressRows): ProgressRow[] {
  return rows.chunks.flat()
}

/**
 * Folds the payloads of one scan into row snapshots. Fed from the event handler itself, one payload at a
 * time, so that payloads arriving between two renders are all applied. A payload costs constant work: it
 * changes the builder's own rows, and `current` makes a new snapshot only when asked after a change (once
 * per render however many payloads arrived), copying the list of chunks and the chunks that changed.
 */
export class ProgressRowBuilder {
  private readonly chunks: ProgressRow[][] = []
  private readonly changed = new Set<number>()
  private count = 0
  private snapshot: ProgressRows = EMPTY_ROWS
  private readonly indexByName = new Map<string, number>()

  /** The rows as an immutable snapshot; earlier snapshots never change. */
  get current(): ProgressRows {
    if (this.changed.size === 0) return this.snapshot
    const next = this.snapshot.chunks.slice()
    for (const c of this.changed) next[c] = this.chunks[c].slice()
    this.changed.clear()
    this.snapshot = { chunks: next, count: this.count }
    return this.snapshot
  }

  /** Applies one payload; answers whether the list changed. */
  apply(p: ScanProgress): boolean {
    const row = rowFor(p)
    if (!row) return false
    const at = this.indexByName.get(row.name)
    if (at !== undefined) {
      const c = Math.floor(at / CHUNK_SIZE)
      this.chunks[c][at % CHUNK_SIZE] = row
      this.changed.add(c)
    } else {
      const last = this.chunks.length - 1
      if (last >= 0 && this.chunks[last].length < CHUNK_SIZE) this.chunks[last].push(row)
      else this.chunks.push([row])
      this.changed.add(this.chunks.length - 1)
      this.indexByName.set(row.name, this.count++)
    }
    return true
  }
}

/**
 * A list that grows by one item at a time at constant cost, read as immutable array snapshots: `current`
 * copies the list only when asked after a change, so items arriving between two renders cost one copy.
 */
export class GrowingList<T> {
  private readonly items: T[] = []
  private snapshot: readonly T[] = []

  push(item: T): void {
    this.items.push(item)
  }

  get current(): T[] {
    if (this.snapshot.length !== this.items.length) this.snapshot = this.items.slice()
    return this.snapshot as T[]
  }
}
