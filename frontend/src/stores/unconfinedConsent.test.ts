import { describe, expect, it, vi } from 'vitest'
import { createUnconfinedConsent } from './unconfinedConsent'

function setup(status: { confined: boolean; unconfinedAllowed: boolean }) {
  const api = {
    GetSceneConfinement: vi.fn(async () => ({ tool: '', reason: '未找到 bubblewrap', ...status })),
    AllowUnconfinedAICode: vi.fn(async () => ({ confined: false, tool: '', reason: '', unconfinedAllowed: true })),
  }
  const errors: unknown[] = []
  const consent = createUnconfinedConsent({ api, showError: (e) => errors.push(e) })
  return { api, consent, errors }
}

const settle = () => new Promise((r) => setTimeout(r, 0))

describe('unconfined consent', () => {
  it('asks nothing where scenes are confined or the teacher already agreed', async () => {
    for (const status of [
      { confined: true, unconfinedAllowed: false },
      { confined: false, unconfinedAllowed: true },
    ]) {
      const s = setup(status)
      expect(await s.consent.ensure()).toBe(true)
      expect(await s.consent.ensure()).toBe(true)
      expect(s.consent.isOpen.value).toBe(false)
      expect(s.api.GetSceneConfinement).toHaveBeenCalledTimes(1)
    }
  })

  it('asks once per start: an agreement is told to the backend and holds', async () => {
    const s = setup({ confined: false, unconfinedAllowed: false })
    const first = s.consent.ensure()
    await settle()
    expect(s.consent.isOpen.value).toBe(true)
    expect(s.consent.reason.value).toBe('未找到 bubblewrap')
    expect(await s.consent.ensure()).toBe(false)
    await s.consent.answer(true)
    expect(await first).toBe(true)
    expect(s.api.AllowUnconfinedAICode).toHaveBeenCalledTimes(1)
    expect(await s.consent.ensure()).toBe(true)
    expect(s.consent.isOpen.value).toBe(false)
  })

  it('a refusal runs nothing and asks again next time; a failed agreement counts as a refusal', async () => {
    const s = setup({ confined: false, unconfinedAllowed: false })
    const declined = s.consent.ensure()
    await settle()
    await s.consent.answer(false)
    expect(await declined).toBe(false)
    expect(s.api.AllowUnconfinedAICode).not.toHaveBeenCalled()

    s.api.AllowUnconfinedAICode.mockRejectedValueOnce(new Error('boom'))
    const failed = s.consent.ensure()
    await settle()
    expect(s.consent.isOpen.value).toBe(true)
    await s.consent.answer(true)
    expect(await failed).toBe(false)
    expect(s.errors).toHaveLength(1)
  })
})
