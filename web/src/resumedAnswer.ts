import { useEffect, useRef } from 'react'

/**
 * For a control that shows the answer of a call that ran across a reload of the page: asks `resume` once
 * as the control appears, and hands what it gives (none: nothing) to `take`, as the control's own answer.
 */
export function useResumedAnswer<T>(
  resume: (() => Promise<T> | null) | undefined,
  take: (answer: Promise<T>) => void,
): void {
  const first = useRef({ resume, take })
  useEffect(() => {
    const answer = first.current.resume?.()
    if (answer) first.current.take(answer)
  }, [])
}
