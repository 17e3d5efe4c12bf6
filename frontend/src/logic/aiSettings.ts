// The AI provider record as the page keeps it, and the care its API key needs on the way to the screen.
import type { AIProviderSettings } from '../records/records'

export type AIField = 'url' | 'key' | 'model'

export const DEFAULT_AI_SETTINGS: AIProviderSettings = Object.freeze({ mode: 'free', url: '', key: '', model: '' })

const text = (value: unknown) => (typeof value === 'string' ? value : '')

// A backend answer as the page keeps it: only the four fields, any mode but "free" shown as "custom",
// the default record when there is no record at all.
export function normalizeAISettings(raw: unknown): AIProviderSettings {
  if (!raw || typeof raw !== 'object') return DEFAULT_AI_SETTINGS
  const r = raw as Record<string, unknown>
  return { mode: r.mode === 'free' ? 'free' : 'custom', url: text(r.url), key: text(r.key), model: text(r.model) }
}

// Shorter keys are not hidden: they are at most the first keystrokes of one, and hiding them would
// blot out letters all over the message.
const MIN_SCRUBBED_KEY = 4
export const KEY_MASK = '********'

// The message with every given key masked, for error texts that might echo a request back.
export function scrubKeys(message: string, keys: readonly string[]): string {
  const hidden = [...new Set(keys.flatMap((k) => [k, k.trim()]))]
    .filter((k) => k.length >= MIN_SCRUBBED_KEY)
    .sort((a, b) => b.length - a.length)
  return hidden.reduce((out, key) => out.split(key).join(KEY_MASK), message)
}

// What a field shows once the settings changed under it. The field being typed in keeps its text
// when the settings hold that same text trimmed (as the backend stores it), so a space just typed
// is not taken away under the cursor; otherwise the settings win.
export function fieldText(shown: string, settled: string, typing: boolean): string {
  return typing && shown.trim() === settled ? shown : settled
}
