import { describe, expect, it } from 'vitest'
import { notReadyStatus, readEnvironmentStatus } from './environmentStatus'

describe('readEnvironmentStatus', () => {
  it('turns every field into text and defaults code and severity', () => {
    const s = readEnvironmentStatus({ ready: 'yes', summary: 42, items: 'x', missing: null, canRebuild: 1 })
    expect(s).toMatchObject({
      ready: false,
      code: 'unknown',
      severity: 'error',
      summary: '42',
      recommendedAction: '',
      items: [],
      missing: [],
      canRebuild: false,
      runtimeArchiveExists: false,
    })
  })

  it('keeps a complete status', () => {
    const raw = { ready: true, code: 'ready', severity: 'info', summary: 'Runtime ready', items: [{ key: 'python' }], missing: [], canRebuild: true, runtimeArchiveExists: true }
    expect(readEnvironmentStatus(raw)).toMatchObject(raw)
  })

  it('builds the not-ready status of a failure', () => {
    expect(notReadyStatus('load_failed', 'boom')).toMatchObject({ ready: false, code: 'load_failed', severity: 'error', summary: 'boom' })
  })
})
