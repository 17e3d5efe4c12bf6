import { afterEach, describe, expect, it, vi } from 'vitest'
import { callApp, missingMethodMessage, withTimeout } from './calls'

afterEach(() => {
  vi.useRealTimers()
})

describe('bridge guard', () => {
  it('fails every call with the guard text when no backend is bound', async () => {
    await expect(callApp('RenameWorkspace', ['a', 'b'])).rejects.toThrow(
      '当前运行中的后端版本还不支持 RenameWorkspace，请重启应用后再试',
    )
    expect(missingMethodMessage('X')).toBe('当前运行中的后端版本还不支持 X，请重启应用后再试')
  })
})

describe('withTimeout', () => {
  it('fails with the message after 8 s and ignores the late answer', async () => {
    vi.useFakeTimers()
    let answer!: (v: string) => void
    const p = withTimeout(new Promise<string>((r) => (answer = r)), 8000, '删除文件超时')
    const settled = vi.fn()
    p.then(settled, settled)
    await vi.advanceTimersByTimeAsync(7999)
    expect(settled).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1)
    await expect(p).rejects.toThrow('删除文件超时')
    answer('late')
    await vi.advanceTimersByTimeAsync(10)
    expect(settled).toHaveBeenCalledTimes(1)
  })

  it('passes an answer or a failure through in time', async () => {
    await expect(withTimeout(Promise.resolve(3), 8000, 'x')).resolves.toBe(3)
    await expect(withTimeout(Promise.reject(new Error('scene "a" already exists')), 8000, 'x')).rejects.toThrow(
      'scene "a" already exists',
    )
  })
})
