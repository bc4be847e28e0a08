// A block of a long list that is drawn only while it lies near the visible part of its scrolling box.
// Far from it the block is an empty box of the height it last had (or an estimate, before it was first
// drawn), so a list of 100,000 entries keeps only a few hundred of them in the document, and its cost in
// layout and memory stays that of the part the user can see.
import { useEffect, useRef, useState, type ReactNode, type RefObject } from 'react'

/** How far beyond the visible part of the scrolling box blocks are drawn. */
const MARGIN_PX = 800

type Callback = (near: boolean, height: number) => void
interface Shared {
  observer: IntersectionObserver
  callbacks: Map<Element, Callback>
}
// One observer per scrolling box (null: the window), shared by all of its blocks.
const observers = new Map<Element | null, Shared>()

function observe(root: Element | null, el: Element, cb: Callback): () => void {
  let shared = observers.get(root)
  if (!shared) {
    const callbacks = new Map<Element, Callback>()
    const observer = new IntersectionObserver(
      (entries) => {
        for (const e of entries) callbacks.get(e.target)?.(e.isIntersecting, e.boundingClientRect.height)
      },
      { root, rootMargin: `${MARGIN_PX}px 0px` },
    )
    shared = { observer, callbacks }
    observers.set(root, shared)
  }
  const { observer, callbacks } = shared
  callbacks.set(el, cb)
  observer.observe(el)
  return () => {
    observer.unobserve(el)
    callbacks.delete(el)
    if (callbacks.size === 0) {
      observer.disconnect()
      observers.delete(root)
    }
  }
}

export interface LazyBlockProps {
  className?: string
  /** The block's height before it was first drawn. */
  estimatedHeight: number
  /** The scrolling box; the window when absent. */
  root?: RefObject<HTMLElement | null>
  /** Drawn from the start, before the observer first reports (the blocks the user sees first). */
  eager?: boolean
  render: () => ReactNode
}

export function LazyBlock({ className, estimatedHeight, root, eager = false, render }: LazyBlockProps) {
  const box = useRef<HTMLDivElement>(null)
  // Without an observer (an old engine, a test document) every block is drawn.
  const [near, setNear] = useState(eager || typeof IntersectionObserver === 'undefined')
  const lastHeight = useRef<number | null>(null)

  // A passive effect: it runs once the whole commit is in place, so the scrolling box's ref is already set
  // when the box mounts in the same commit as its blocks (layout effects of children run before the ref of
  // their parent is attached, which would observe against the window and ignore the margin in the box).
  useEffect(() => {
    if (typeof IntersectionObserver === 'undefined' || !box.current) return
    return observe(root?.current ?? null, box.current, (isNear, height) => {
      if (!isNear && height > 0) lastHeight.current = height
      setNear(isNear)
    })
  }, [root])

  return (
    <div
      ref={box}
      className={className}
      style={near ? undefined : { height: lastHeight.current ?? estimatedHeight }}
    >
      {near ? render() : null}
    </div>
  )
}
