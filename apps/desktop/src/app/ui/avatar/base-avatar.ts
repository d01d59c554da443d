import { ChangeDetectionStrategy, Component, booleanAttribute, computed, input, numberAttribute } from '@angular/core';

const EMOJI_BACKGROUND = '#fef2f2';
const LETTER_BACKGROUND = '#3b82f6';

export type AvatarContent =
  | { kind: 'picture'; src: string }
  | { kind: 'emoji'; src: string; background: string }
  | { kind: 'letter'; letter: string; background: string }
  | { kind: 'empty' };

/** What an avatar shows: a picture address wins over an emoji, an emoji over a letter. */
export function avatarContent(inputs: {
  baseUrl: string;
  avatarBaseFolder: string;
  avatarUrl?: string | null;
  avatarEmoji?: string | null;
  avatarBackground?: string | null;
  avatarLetter?: string | null;
}): AvatarContent {
  if (inputs.avatarUrl) return { kind: 'picture', src: inputs.avatarUrl };
  if (inputs.avatarEmoji) {
    return {
      kind: 'emoji',
      src: `${inputs.baseUrl}assets/images/${inputs.avatarBaseFolder}/${inputs.avatarEmoji}`,
      background: inputs.avatarBackground || EMOJI_BACKGROUND,
    };
  }
  if (inputs.avatarLetter) {
    return { kind: 'letter', letter: inputs.avatarLetter, background: inputs.avatarBackground || LETTER_BACKGROUND };
  }
  return { kind: 'empty' };
}

/** A square avatar box holding a picture, an emoji picture, a letter, or nothing. */
@Component({
  selector: 'kelvane-base-avatar',
  template: `
    @switch (content().kind) {
      @case ('picture') {
        <img class="kelvane-avatar__picture" alt="" [src]="picture()" />
      }
      @case ('emoji') {
        <div class="kelvane-avatar__fill" [style.background]="background()">
          <img class="kelvane-avatar__emoji" alt="" [src]="picture()" [style.width.rem]="imgSize()" [style.height.rem]="imgSize()" />
        </div>
      }
      @case ('letter') {
        <div class="kelvane-avatar__fill kelvane-avatar__letter" [style.background]="background()">{{ letter() }}</div>
      }
    }
  `,
  changeDetection: ChangeDetectionStrategy.OnPush,
  host: {
    class: 'kelvane-avatar',
    '[attr.data-kind]': 'content().kind',
    '[class.kelvane-avatar--border]': 'withBorder()',
    '[style.width.rem]': 'bgSize()',
    '[style.height.rem]': 'bgSize()',
    '[style.border-radius.rem]': 'radius()',
  },
})
export class BaseAvatar {
  readonly baseUrl = input('');
  readonly avatarBaseFolder = input('avatars');
  readonly avatarUrl = input<string | null | undefined>(undefined);
  readonly avatarEmoji = input<string | null | undefined>(undefined);
  readonly avatarBackground = input<string | null | undefined>(undefined);
  readonly avatarLetter = input<string | null | undefined>('');
  readonly bgSize = input(4, { transform: numberAttribute });
  readonly imgSize = input(2, { transform: numberAttribute });
  readonly radius = input(0.5, { transform: numberAttribute });
  readonly withBorder = input(true, { transform: booleanAttribute });

  protected readonly content = computed(() =>
    avatarContent({
      baseUrl: this.baseUrl(),
      avatarBaseFolder: this.avatarBaseFolder(),
      avatarUrl: this.avatarUrl(),
      avatarEmoji: this.avatarEmoji(),
      avatarBackground: this.avatarBackground(),
      avatarLetter: this.avatarLetter(),
    }),
  );
  protected readonly picture = computed(() => {
    const content = this.content();
    return content.kind === 'picture' || content.kind === 'emoji' ? content.src : '';
  });
  protected readonly background = computed(() => {
    const content = this.content();
    return content.kind === 'emoji' || content.kind === 'letter' ? content.background : null;
  });
  protected readonly letter = computed(() => {
    const content = this.content();
    return content.kind === 'letter' ? content.letter : '';
  });
}
