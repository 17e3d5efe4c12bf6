// The question asked before the AI's code first runs where scene processes cannot be confined: once
// per program start, and only when the teacher agreed does the backend run it.
import { readonly, ref } from 'vue'
import type { Api } from '../bridge/api'

export interface UnconfinedConsentDeps {
  api: Pick<Api, 'GetSceneConfinement' | 'AllowUnconfinedAICode'>
  showError: (err: unknown) => void
}

export function createUnconfinedConsent(deps: UnconfinedConsentDeps) {
  const isOpen = ref(false)
  const reason = ref('')
  let agreed = false
  let answerWith: ((yes: boolean) => void) | null = null

  // true when the AI's code may run: confined, or the teacher agreed (now or earlier in this start).
  async function ensure(): Promise<boolean> {
    if (agreed) return true
    let status
    try {
      status = await deps.api.GetSceneConfinement()
    } catch {
      // The backend decides again when the work starts and says why it refuses.
      return true
    }
    if (status?.confined || status?.unconfinedAllowed) {
      agreed = true
      return true
    }
    if (answerWith) return false
    reason.value = status?.reason ?? ''
    isOpen.value = true
    return new Promise<boolean>((resolve) => (answerWith = resolve))
  }

  async function answer(yes: boolean) {
    const resolve = answerWith
    answerWith = null
    isOpen.value = false
    let allowed = false
    if (yes) {
      try {
        await deps.api.AllowUnconfinedAICode()
        allowed = agreed = true
      } catch (err) {
        deps.showError(err)
      }
    }
    resolve?.(allowed)
  }

  return { isOpen: readonly(isOpen), reason: readonly(reason), ensure, answer }
}

export type UnconfinedConsent = ReturnType<typeof createUnconfinedConsent>
