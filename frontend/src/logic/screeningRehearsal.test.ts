import { describe, expect, it } from 'vitest'
import { rehearsalLabel, rehearsalRow, rehearseInTurn, SLOW_REHEARSAL_MS, type RehearsalRow } from './screeningRehearsal'

describe('screening rehearsal', () => {
  it.each([
    [{ status: 'ready', startMillis: 1234, error: '' }, 'ready', '就绪 1.2 秒'],
    [{ status: 'ready', startMillis: SLOW_REHEARSAL_MS, error: '' }, 'ready', '就绪 3.0 秒'],
    [{ status: 'slow', startMillis: SLOW_REHEARSAL_MS + 1, error: '' }, 'slow', '较慢 3.0 秒'],
    [{ status: 'slow', startMillis: 4500, error: '' }, 'slow', '较慢 4.5 秒'],
    [{ status: 'failed', startMillis: 800, error: 'ZeroDivisionError: division by zero' }, 'failed',
      '失败：ZeroDivisionError: division by zero'],
    [{ status: 'failed', startMillis: 0, error: '' }, 'failed', '失败：预演失败'],
    [new Error('正在运行，无法预演'), 'failed', '失败：正在运行，无法预演'],
  ])('%j becomes a %s row', (result, status, label) => {
    const row = rehearsalRow(result)
    expect(row.status).toBe(status)
    expect(rehearsalLabel(row)).toBe(label)
  })

  it('rehearses one scene at a time and keeps going after a failure', async () => {
    const calls: string[] = []
    let inFlight = 0
    const rows = new Map<string, RehearsalRow[]>()
    await rehearseInTurn(
      ['a', 'bad', 'c'],
      async (scene) => {
        calls.push(scene)
        expect(++inFlight).toBe(1)
        await Promise.resolve()
        inFlight--
        if (scene === 'bad') throw new Error('放映进行中，无法预演')
        return { status: 'ready', startMillis: 900, error: '' }
      },
      (scene, row) => rows.set(scene, [...(rows.get(scene) ?? []), row]),
    )
    expect(calls).toEqual(['a', 'bad', 'c'])
    expect(rows.get('a')?.map((r) => r.status)).toEqual(['pending', 'running', 'ready'])
    expect(rows.get('bad')?.at(-1)).toEqual({ status: 'failed', startMillis: 0, error: '放映进行中，无法预演' })
    expect(rows.get('c')?.at(-1)?.status).toBe('ready')
  })
})
