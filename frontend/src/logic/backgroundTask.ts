// Work the page starts on its own, such as the list sync: one run at a time, and never a dialog. A
// failure or a time-out is logged and the next run waits longer, up to a limit; the next success
// clears it. A run that outlives its time limit still counts as in flight until it answers, so slow
// runs never pile up behind each other.
import { messageOf } from './errorText'

export interface BackgroundTaskOptions {
  // Text logged when a run has not answered within timeoutMs.
  timeoutMessage: string
  timeoutMs: number
  // The wait after the first failure; it doubles with each further one, up to maxDelayMs.
  baseDelayMs: number
  maxDelayMs: number
  log: (message: string) => void
  now?: () => number
}

// How long to wait before the next run after `failures` failures in a row.
export function retryDelay(failures: number, baseDelayMs: number, maxDelayMs: number): number {
  if (failures <= 0) return 0
  return Math.min(maxDelayMs, baseDelayMs * 2 ** Math.min(failures - 1, 30))
}

export function createBackgroundTask(opts: BackgroundTaskOptions) {
  const now = opts.now ?? Date.now
  let inFlight = false
  let failures = 0
  let resumeAt = 0

  function failed(message: string) {
    failures++
    resumeAt = now() + retryDelay(failures, opts.baseDelayMs, opts.maxDelayMs)
    opts.log(message)
  }

  return {
    get inFlight() {
      return inFlight
    },
    get failures() {
      return failures
    },
    // Starts job unless a run is still unanswered or the back-off has not passed; false when skipped.
    start(job: () => Promise<void>): boolean {
      if (inFlight || now() < resumeAt) return false
      inFlight = true
      let timedOut = false
      const timer = setTimeout(() => {
        timedOut = true
        failed(opts.timeoutMessage)
      }, opts.timeoutMs)
      void Promise.resolve()
        .then(job)
        .then(
          () => {
            failures = 0
            resumeAt = 0
          },
          (err: unknown) => {
            // A run already counted as timed out is not counted twice.
            if (!timedOut) failed(messageOf(err))
            else opts.log(messageOf(err))
          },
        )
        .finally(() => {
          clearTimeout(timer)
          inFlight = false
        })
      return true
    },
  }
}

export type BackgroundTask = ReturnType<typeof createBackgroundTask>
