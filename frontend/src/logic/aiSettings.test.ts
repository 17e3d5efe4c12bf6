import { describe, expect, it } from 'vitest'
import { DEFAULT_AI_SETTINGS, fieldText, normalizeAISettings, scrubKeys } from './aiSettings'

describe('normalizeAISettings', () => {
  it.each([
    [null, DEFAULT_AI_SETTINGS],
    ['free', DEFAULT_AI_SETTINGS],
    [{}, { mode: 'custom', url: '', key: '', model: '' }],
    [{ mode: 'free', url: 'u', key: 'k', model: 'm', notice: 'n' }, { mode: 'free', url: 'u', key: 'k', model: 'm' }],
    [{ mode: 'Free', url: 1, key: null, model: 'm' }, { mode: 'custom', url: '', key: '', model: 'm' }],
  ])('%j reads as %j', (raw, want) => {
    expect(normalizeAISettings(raw)).toEqual(want)
  })
})

describe('scrubKeys', () => {
  it.each([
    ['写入失败：sk-abcdef', ['sk-abcdef'], '写入失败：********'],
    ['sk-abcdef and sk-abcdef', ['sk-abcdef'], '******** and ********'],
    // The longer key is masked whole, not around a shorter key it contains.
    ['bad sk-abcdefgh', ['sk-abcd', 'sk-abcdefgh'], 'bad ********'],
    ['bad key sk-abcd', [' sk-abcd '], 'bad key ********'],
    ['secret.key missing', ['s', 'se', 'sec', ''], 'secret.key missing'],
  ])('%s', (message, keys, want) => {
    expect(scrubKeys(message, keys)).toBe(want)
  })
})

describe('fieldText', () => {
  it.each([
    ['sk-a ', 'sk-a', true, 'sk-a '],
    ['sk-a ', 'sk-a', false, 'sk-a'],
    ['sk-abc', 'sk-a', true, 'sk-a'],
    ['', 'https://x/v1', false, 'https://x/v1'],
  ])('%j with %j saved (typing %s) shows %j', (shown, settled, typing, want) => {
    expect(fieldText(shown, settled, typing)).toBe(want)
  })
})
