<span class="time"> [%%TIME%%] </span>
<a href="#query:%%ORIGIN%%" class="origin">&lt;%%ORIGIN%%&gt;</a>
<span class="message %%COLOR%%"> %%MESSAGE%% </span>
