// Runs asynchronous jobs one after another, in the order they were queued.
export interface SerialQueue {
  // True while a job runs or waits.
  readonly busy: boolean
  run<T>(job: () => Promise<T>): Promise<T>
}

export function createSerialQueue(): SerialQueue {
  let tail: Promise<unknown> = Promise.resolve()
  let queued = 0
  return {
    get busy() {
      return queued > 0
    },
    run<T>(job: () => Promise<T>): Promise<T> {
      // With nothing queued the job starts at once, so its first steps happen before run returns.
      const result = (queued++ === 0 ? startNow(job) : tail.then(job)).finally(() => queued--)
      // A failed job does not stop the ones after it; its caller sees the failure.
      tail = result.catch(() => {})
      return result
    },
  }
}

function startNow<T>(job: () => Promise<T>): Promise<T> {
  try {
    return job()
  } catch (err) {
    return Promise.reject(err)
  }
}
