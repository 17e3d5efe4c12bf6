import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createBackgroundTask, retryDelay } from './backgroundTask'

describe('retryDelay', () => {
  it.each([
    [0, 0],
    [1, 4000],
    [2, 8000],
    [3, 16000],
    [4, 30000],
    [60, 30000],
  ])('after %d failures: %d ms', (failures, want) => {
    expect(retryDelay(failures, 4000, 30000)).toBe(want)
  })
})

describe('createBackgroundTask', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  function task() {
    const logged: string[] = []
    const t = createBackgroundTask({
      timeoutMessage: 'too slow',
      timeoutMs: 8000,
      baseDelayMs: 4000,
      maxDelayMs: 30000,
      log: (m) => logged.push(m),
    })
    return { t, logged }
  }

  it('a run past its limit is logged once, holds its place until it answers, and its success clears the wait', async () => {
    const { t, logged } = task()
    let answer!: () => void
    expect(t.start(() => new Promise<void>((r) => (answer = r)))).toBe(true)
    await vi.advanceTimersByTimeAsync(60_000)
    expect(t.start(async () => {})).toBe(false)
    expect(logged).toEqual(['too slow'])
    expect(t.failures).toBe(1)
    answer()
    await vi.advanceTimersByTimeAsync(0)
    expect(t.failures).toBe(0)
    expect(t.start(async () => {})).toBe(true)
  })

  it('after a failure the next run waits, and a late failure of a timed-out run is not counted twice', async () => {
    const { t, logged } = task()
    t.start(async () => Promise.reject(new Error('refused')))
    await vi.advanceTimersByTimeAsync(0)
    expect(t.start(async () => {})).toBe(false)
    await vi.advanceTimersByTimeAsync(4000)
    let fail!: () => void
    expect(t.start(() => new Promise<void>((_, reject) => (fail = () => reject(new Error('late'))))))
      .toBe(true)
    await vi.advanceTimersByTimeAsync(8000)
    fail()
    await vi.advanceTimersByTimeAsync(0)
    expect(t.failures).toBe(2)
    expect(logged).toEqual(['refused', 'too slow', 'late'])
  })
})
