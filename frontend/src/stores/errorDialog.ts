// The error dialog that every part of the page uses to show failures.
import { computed, readonly, ref } from 'vue'
import { errorDetails, errorSummary, messageOf } from '../logic/errorText'

export interface OpenErrorOptions {
  repairable?: boolean
  repairSceneName?: string
  repairText?: string
}

export interface ErrorDialogDeps {
  // Masks what must never be shown (an API key an AI endpoint echoed back, say).
  conceal?: (text: string) => string
}

export function createErrorDialog(deps: ErrorDialogDeps = {}) {
  const conceal = deps.conceal ?? ((text: string) => text)
  const runErrorText = ref('')
  const isRunErrorDialogOpen = ref(false)
  const isRunErrorCopied = ref(false)
  const isRunErrorRepairable = ref(false)
  const runErrorRepairSceneName = ref('')
  const runErrorRepairText = ref('')

  function resetRepair() {
    isRunErrorRepairable.value = false
    runErrorRepairSceneName.value = ''
    runErrorRepairText.value = ''
  }

  function open(shown: string, opts: OpenErrorOptions = {}) {
    const text = conceal(shown)
    runErrorText.value = text
    isRunErrorCopied.value = false
    isRunErrorRepairable.value = !!opts.repairable
    runErrorRepairSceneName.value = (opts.repairSceneName ?? '').trim()
    runErrorRepairText.value = opts.repairText ? conceal(opts.repairText) : text
    isRunErrorDialogOpen.value = true
  }

  function close() {
    isRunErrorDialogOpen.value = false
    isRunErrorCopied.value = false
    resetRepair()
  }

  function clear() {
    runErrorText.value = ''
    isRunErrorCopied.value = false
    resetRepair()
  }

  // Shows any failure of a page operation.
  function show(err: unknown) {
    open(messageOf(err))
  }

  async function copy() {
    const text = runErrorText.value.trim()
    if (!text) return
    try {
      if (navigator.clipboard?.writeText) await navigator.clipboard.writeText(text)
      else copyWithTextField(text)
      isRunErrorCopied.value = true
    } catch (err) {
      runErrorText.value = messageOf(err)
    }
  }

  return {
    runErrorText: readonly(runErrorText),
    isRunErrorDialogOpen: readonly(isRunErrorDialogOpen),
    isRunErrorCopied: readonly(isRunErrorCopied),
    isRunErrorRepairable: readonly(isRunErrorRepairable),
    runErrorRepairSceneName: readonly(runErrorRepairSceneName),
    runErrorRepairText: readonly(runErrorRepairText),
    summary: computed(() => errorSummary(runErrorText.value)),
    details: computed(() => errorDetails(runErrorText.value)),
    open,
    close,
    clear,
    show,
    copy,
  }
}

// Fallback for web views without the asynchronous clipboard interface.
function copyWithTextField(text: string) {
  const field = document.createElement('textarea')
  field.value = text
  field.setAttribute('readonly', '')
  field.style.position = 'fixed'
  field.style.opacity = '0'
  document.body.appendChild(field)
  field.select()
  try {
    if (!document.execCommand('copy')) throw new Error('复制失败')
  } finally {
    field.remove()
  }
}

export type ErrorDialog = ReturnType<typeof createErrorDialog>
