import { describe, expect, it } from 'vitest'
import { createErrorDialog } from './errorDialog'

describe('error dialog', () => {
  it('masks what must not be shown, in the text and in what a repair would send', () => {
    const dialog = createErrorDialog({ conceal: (text) => text.replaceAll('sk-secret', '***') })
    dialog.open('AI 服务返回失败：bad key sk-secret')
    expect(dialog.runErrorText.value).toBe('AI 服务返回失败：bad key ***')
    expect(dialog.runErrorRepairText.value).toBe('AI 服务返回失败：bad key ***')
    dialog.open('Traceback', { repairable: true, repairText: 'key = "sk-secret"' })
    expect(dialog.runErrorRepairText.value).toBe('key = "***"')
  })
})
