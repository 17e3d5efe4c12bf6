// The stop confirmation shared by the editor's and the note panel's overlays.
import { readonly, ref } from 'vue'
import { messageOf } from '../logic/errorText'
import { useAIActivity, useCodeAI, useDesignSession } from '../stores/instances'

const isOpen = ref(false)
// Increases when the overlays are to go at once, without their finish.
const dismissKey = ref(0)

export function useStopAI() {
  async function confirm() {
    dismissKey.value++
    try {
      if (useAIActivity().isGenerating.value) await useCodeAI().stop()
      else await useDesignSession().stop()
    } catch (err) {
      console.error(`[stop-ai] 停止失败: ${messageOf(err)}`)
    }
  }
  return {
    isOpen: readonly(isOpen),
    dismissKey: readonly(dismissKey),
    ask: () => (isOpen.value = true),
    close: () => (isOpen.value = false),
    confirm,
  }
}
