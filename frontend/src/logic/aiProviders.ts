// The provider dialog's own rules: presets as the backend lists them, what a preset fills in, whether
// a server needs a key, whether the settings can serve an AI request at all, and the answer of a
// connection test as the page shows it.
import type { AIProviderSettings } from '../records/records'
import { scrubKeys } from './aiSettings'

export interface AIPreset {
  id: string
  name: string
  url: string
  model: string
  // Its default model reads pictures.
  vision: boolean
  // Where to get a key; empty for a server on this computer.
  keyUrl: string
  // A server on this computer: it needs no key.
  local: boolean
}

export interface AIPresetList {
  freeAvailable: boolean
  presets: AIPreset[]
}

export interface AIConnectionResult {
  ok: boolean
  message: string
  models: string[]
  latencyMs?: number
}

export interface LocalAIServer {
  name: string
  url: string
}

const text = (value: unknown) => (typeof value === 'string' ? value : '')
const record = (value: unknown) => (value && typeof value === 'object' ? (value as Record<string, unknown>) : null)

// Until the backend says otherwise the free mode is taken to work: the backend still refuses a request
// it cannot serve, with its own message.
export const UNKNOWN_PRESETS: AIPresetList = Object.freeze({ freeAvailable: true, presets: [] })

export function normalizePresets(raw: unknown): AIPresetList {
  const r = record(raw)
  if (!r) return UNKNOWN_PRESETS
  const presets = (Array.isArray(r.presets) ? r.presets : [])
    .map(record)
    .filter((p): p is Record<string, unknown> => !!p && !!text(p.id) && !!text(p.url))
    .map((p) => ({
      id: text(p.id),
      name: text(p.name) || text(p.id),
      url: text(p.url),
      model: text(p.model),
      vision: p.vision === true,
      keyUrl: text(p.keyUrl),
      local: p.local === true,
    }))
  return { freeAvailable: r.freeAvailable !== false, presets }
}

export function normalizeLocalServers(raw: unknown): LocalAIServer[] {
  if (!Array.isArray(raw)) return []
  return raw.map(record).flatMap((s) => (s && text(s.url) ? [{ name: text(s.name), url: text(s.url) }] : []))
}

// The test's answer with no key left in it, whatever came back.
export function normalizeConnectionResult(raw: unknown, keys: readonly string[]): AIConnectionResult {
  const r = record(raw) ?? {}
  const hidden = (s: string) => scrubKeys(s, keys)
  const models = (Array.isArray(r.models) ? r.models : []).map(text).filter((m) => m && hidden(m) === m)
  const result: AIConnectionResult = {
    ok: r.ok === true,
    message: hidden(text(r.message) || (r.ok === true ? '连接成功。' : '连接测试没有结果。')),
    models: [...new Set(models)],
  }
  if (typeof r.latencyMs === 'number' && Number.isFinite(r.latencyMs)) result.latencyMs = r.latencyMs
  return result
}

const withoutTrailingSlashes = (url: string) => url.trim().replace(/\/+$/, '')

// A server on this computer, told from the address alone (no name is looked up).
export function isLoopbackUrl(url: string): boolean {
  let host: string
  try {
    host = new URL(url.trim()).hostname.toLowerCase()
  } catch {
    return false
  }
  if (host === 'localhost' || host === '[::1]') return true
  const v4 = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(host)
  return !!v4 && v4[1] === '127' && v4.slice(1).every((n) => Number(n) <= 255)
}

// The custom settings need a key: a service beyond this computer.
export function keyNeeded(settings: AIProviderSettings): boolean {
  return !isLoopbackUrl(settings.url)
}

export function presetFor(settings: AIProviderSettings, presets: readonly AIPreset[]): AIPreset | undefined {
  const url = withoutTrailingSlashes(settings.url)
  return url ? presets.find((p) => withoutTrailingSlashes(p.url) === url) : undefined
}

// The settings a preset fills in: its address and default model, in custom mode. A key belongs to one
// service: it stays only when the address stays, and a server on this computer needs none.
export function applyPreset(settings: AIProviderSettings, preset: AIPreset): AIProviderSettings {
  const sameService = withoutTrailingSlashes(settings.url) === withoutTrailingSlashes(preset.url)
  return {
    mode: 'custom',
    url: preset.url,
    key: sameService && !preset.local ? settings.key : '',
    model: sameService && settings.model.trim() ? settings.model : preset.model,
  }
}

// Why these settings cannot serve an AI request, in one sentence; empty when they can.
export function providerProblem(settings: AIProviderSettings, freeAvailable: boolean): string {
  if (settings.mode === 'free') {
    return freeAvailable ? '' : '这个版本还没有免费 AI 服务：选一个服务商或本机模型，测试连接成功后就能继续刚才的操作。'
  }
  if (!settings.url.trim() || !settings.model.trim()) {
    return 'AI 服务还没有设置完整：请选一个服务商或填写 URL 和 MODEL，测试连接成功后就能继续刚才的操作。'
  }
  if (!settings.key.trim() && keyNeeded(settings)) {
    return '这个 AI 服务需要 KEY：请填写服务商给你的 KEY，测试连接成功后就能继续刚才的操作。'
  }
  return ''
}

export function sameSettings(a: AIProviderSettings, b: AIProviderSettings): boolean {
  return a.mode === b.mode && a.url.trim() === b.url.trim() && a.key.trim() === b.key.trim() && a.model.trim() === b.model.trim()
}
