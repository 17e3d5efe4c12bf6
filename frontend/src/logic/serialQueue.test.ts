import { describe, expect, it } from 'vitest'
import { createSerialQueue } from './serialQueue'

describe('serial queue', () => {
  it('starts a job only after the one before it settled, also after a failure', async () => {
    const q = createSerialQueue()
    const log: string[] = []
    let releaseFirst!: () => void
    const first = q.run(
      () =>
        new Promise<void>((_, reject) => {
          log.push('first start')
          releaseFirst = () => reject(new Error('boom'))
        }),
    )
    const second = q.run(async () => {
      log.push('second start')
      return 2
    })
    await Promise.resolve()
    expect(log).toEqual(['first start'])
    expect(q.busy).toBe(true)
    releaseFirst()
    await expect(first).rejects.toThrow('boom')
    await expect(second).resolves.toBe(2)
    expect(log).toEqual(['first start', 'second start'])
    expect(q.busy).toBe(false)
  })
})
