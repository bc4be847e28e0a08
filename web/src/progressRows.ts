// The rows of the live progress list, built from the "scan-progress" payloads as they arrive.
//
// The rows are kept in fixed-size chunks: an event copies only the list of chunks and the one chunk it
// touches, and the list re-renders only that chunk, so a scan of n items costs O(n) rendering work
// instead of re-rendering every row for every event.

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
 * time, so that payloads arriving between two renders are all applied.
 */
export class ProgressRowBuilder {
  private rows: ProgressRows = EMPTY_ROWS
  private readonly indexByName = new Map<string, number>()

  get current(): ProgressRows {
    return this.rows
  }

  /** Applies one payload; answers the new snapshot, or null when the list did not change. */
  apply(p: ScanProgress): ProgressRows | null {
    const row = rowFor(p)
    if (!row) return null
    const { chunks, count } = this.rows
    const at = this.indexByName.get(row.name)
    const next = chunks.slice()
    if (at !== undefined) {
      const c = Math.floor(at / CHUNK_SIZE)
      const chunk = chunks[c].slice()
      chunk[at % CHUNK_SIZE] = row
      next[c] = chunk
      this.rows = { chunks: next, count }
    } else {
      const last = next.length - 1
      if (last >= 0 && next[last].length < CHUNK_SIZE) next[last] = [...next[last], row]
      else next.push([row])
      this.indexByName.set(row.name, count)
      this.rows = { chunks: next, count: count + 1 }
    }
    return this.rows
  }
}
