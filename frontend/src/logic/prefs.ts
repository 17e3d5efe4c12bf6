// Persisted UI preferences in the web view's local storage; storage never fails the page.

export const SELECTED_SCRIPT_KEY = 'glyphwick:selected-script'
export const THEME_KEY = 'glyphwick.theme'

export interface KeyValueStore {
  getItem(key: string): string | null
  setItem(key: string, value: string): void
  removeItem(key: string): void
}

function defaultStore(): KeyValueStore | null {
  try {
    return globalThis.localStorage ?? null
  } catch {
    return null
  }
}

export function readPref(key: string, store: KeyValueStore | null = defaultStore()): string {
  try {
    return store?.getItem(key) ?? ''
  } catch {
    return ''
  }
}

// An empty value removes the key.
export function writePref(key: string, value: string, store: KeyValueStore | null = defaultStore()): void {
  try {
    if (value === '') store?.removeItem(key)
    else store?.setItem(key, value)
  } catch {
    // Storage may be full or disabled; the preference is simply not kept.
  }
}
