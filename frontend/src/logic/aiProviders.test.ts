import { describe, expect, it } from 'vitest'
import type { AIProviderSettings } from '../records/records'
import {
  UNKNOWN_PRESETS,
  applyPreset,
  isLoopbackUrl,
  normalizeConnectionResult,
  normalizeLocalServers,
  normalizePresets,
  presetFor,
  providerProblem,
  type AIPreset,
} from './aiProviders'

const settings = (over: Partial<AIProviderSettings> = {}): AIProviderSettings => ({
  mode: 'custom',
  url: 'https://api.deepseek.com/v1',
  key: 'sk-deepseek-0123',
  model: 'deepseek-chat',
  ...over,
})

const hosted: AIPreset = {
  id: 'moonshot',
  name: 'Kimi',
  url: 'https://api.moonshot.cn/v1',
  model: 'moonshot-v1-8k',
  vision: false,
  keyUrl: 'https://platform.moonshot.cn/console/api-keys',
  local: false,
}
const local: AIPreset = { ...hosted, id: 'ollama', name: 'Ollama', url: 'http://127.0.0.1:11434/v1', model: 'qwen2.5:7b', keyUrl: '', local: true }

describe('normalizePresets', () => {
  it.each([
    [null, UNKNOWN_PRESETS],
    [{ presets: 'x' }, { freeAvailable: true, presets: [] }],
    [{ freeAvailable: false, presets: [null, { id: 'a' }, { url: 'u' }] }, { freeAvailable: false, presets: [] }],
    [
      { freeAvailable: 1, presets: [{ id: 'a', url: 'https://a/v1', model: 7, vision: 'yes', local: true }] },
      { freeAvailable: true, presets: [{ id: 'a', name: 'a', url: 'https://a/v1', model: '', vision: false, keyUrl: '', local: true }] },
    ],
  ])('%j reads as %j', (raw, want) => {
    expect(normalizePresets(raw)).toEqual(want)
  })

  it('keeps only servers with an address', () => {
    expect(normalizeLocalServers([{ name: 'Ollama', url: 'http://127.0.0.1:11434/v1' }, { name: 'x' }, 3])).toEqual([
      { name: 'Ollama', url: 'http://127.0.0.1:11434/v1' },
    ])
    expect(normalizeLocalServers({})).toEqual([])
  })
})

describe('normalizeConnectionResult', () => {
  it.each([
    [
      { ok: false, message: 'KEY 被拒绝：sk-deepseek-0123', models: ['a', 'sk-deepseek-0123', 'a', 4], latencyMs: 12 },
      { ok: false, message: 'KEY 被拒绝：********', models: ['a'], latencyMs: 12 },
    ],
    [{ ok: true, models: null, latencyMs: 'slow' }, { ok: true, message: '连接成功。', models: [] }],
    ['broken', { ok: false, message: '连接测试没有结果。', models: [] }],
  ])('%j shows as %j', (raw, want) => {
    expect(normalizeConnectionResult(raw, ['sk-deepseek-0123'])).toEqual(want)
  })
})

describe('isLoopbackUrl', () => {
  it.each([
    ['http://127.0.0.1:11434/v1', true],
    [' http://localhost:8080/v1 ', true],
    ['http://127.9.9.9/v1', true],
    ['http://[::1]:1234/v1', true],
    ['http://127.0.0.1.example.com/v1', false],
    ['http://localhost.example.com/v1', false],
    ['http://10.0.0.2:8080/v1', false],
    ['https://api.deepseek.com/v1', false],
    ['127.0.0.1:11434', false],
    ['', false],
  ])('%s: %s', (url, want) => {
    expect(isLoopbackUrl(url)).toBe(want)
  })
})

describe('applyPreset', () => {
  it.each([
    ['another hosted service drops the key', settings(), hosted, { mode: 'custom', url: hosted.url, key: '', model: hosted.model }],
    ['a local server needs none', settings(), local, { mode: 'custom', url: local.url, key: '', model: local.model }],
    [
      'the same service keeps key and model',
      settings({ mode: 'free', url: 'https://api.moonshot.cn/v1/', key: 'sk-kimi', model: 'kimi-latest' }),
      hosted,
      { mode: 'custom', url: hosted.url, key: 'sk-kimi', model: 'kimi-latest' },
    ],
    [
      'the same service without a model gets the default',
      settings({ url: hosted.url, model: ' ' }),
      hosted,
      { mode: 'custom', url: hosted.url, key: 'sk-deepseek-0123', model: hosted.model },
    ],
  ])('%s', (_name, from, preset, want) => {
    expect(applyPreset(from, preset)).toEqual(want)
  })

  it('finds the preset of the settings by address', () => {
    expect(presetFor(settings({ url: 'https://api.moonshot.cn/v1//' }), [local, hosted])).toBe(hosted)
    expect(presetFor(settings({ url: '' }), [local, hosted])).toBeUndefined()
  })
})

describe('providerProblem', () => {
  it.each([
    ['free with a service', settings({ mode: 'free', url: '', key: '', model: '' }), true, ''],
    ['free without a service', settings({ mode: 'free' }), false, '这个版本还没有免费 AI 服务'],
    ['custom without an address', settings({ url: ' ' }), false, 'AI 服务还没有设置完整'],
    ['custom without a model', settings({ model: '' }), true, 'AI 服务还没有设置完整'],
    ['a hosted service without a key', settings({ key: ' ' }), false, '这个 AI 服务需要 KEY'],
    ['a local server without a key', settings({ url: local.url, key: '', model: 'qwen2.5:7b' }), false, ''],
    ['complete', settings(), false, ''],
  ])('%s', (_name, s, freeAvailable, want) => {
    const problem = providerProblem(s, freeAvailable)
    if (want) expect(problem.startsWith(want)).toBe(true)
    else expect(problem).toBe('')
  })
})
