<span class="time"> [%%TIME%%] </span>
<span class="line"> == </span>
<span class="message %%COLOR%%"> %%MESSAGE%% </span>